/* The guest's init: carries out one run of target-run in the real kernel.
 *
 * It mounts /proc, opens its control line to the host (the second serial
 * port, ttyS1; the first is the kernel's console), unpacks the run's disk
 * (/dev/hda, see unpack.c) into the root, and carries out the commands that
 * target-run packed there, in target/commands. Then it powers the machine
 * off.
 *
 * The commands file: each word of a command is "=", its text and a NUL, and
 * a lone NUL ends the command. Setting-up commands come first; a failure
 * among them ends the run at once:
 *   module PATH                load a module the run needs (ipv6.ko)
 *   net IFACE ADDRESS NETMASK  give an interface its IPv4 address and bring it up
 *   mkdir PATH                 make a directory and its parents
 *   ready                      the guest is set up: the user's commands follow
 * The user's commands, with the module tools' messages:
 *   insmod FILE SHOWN PARAM... load FILE (named SHOWN in messages) with PARAMs
 *   rmmod NAME | lsmod | dmesg [-r] | sleep MS | ps
 *   host N                     the host carries out its command N: wait for it
 *
 * The control line carries records to the host, each a line "KIND NUMBER"
 * followed by NUMBER bytes for "out" and "err":
 *   out N / err N   output of a command, for the host's standard output/error
 *   host N          waiting for the host's command N; the host answers with
 *                   one byte on the line when it is done
 *   ready 0         set up; the user's commands begin
 *   fatal N         the run cannot go on: N bytes say why
 *   status N        all commands done, N of them failed: the last record
 * Before "status" the init writes the line CONSOLE_END on the console, and
 * waits until it is sent: the power-off's messages come after it. */
#include "lib.h"
#include "sys.h"
#include "unpack.h"

#define COMMANDS_FILE "/target/commands"
#define CONSOLE_END "target init: the commands are done; powering off\n"
/* Words of one command: insmod takes a word for each parameter. */
#define MAX_WORDS 1024

static void power_off(void)
{
	struct timespec pause = {1, 0};
	/* The last records must leave the line before the machine stops. */
	if (control_fd >= 0)
		SYS3(ioctl, control_fd, TCSBRK, 1);
	SYS0(sync);
	SYS4(reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_POWER_OFF, 0);
	for (;;)
		SYS2(nanosleep, &pause, 0);
}

/* On the console too: the host shows it when the run fails. */
static void fatal(const char *format, ...)
{
	static char text[512];
	size_t length;
	va_list args;
	flush_output();
	va_start(args, format);
	length = vformat(text, sizeof text, format, args);
	va_end(args);
	send_record("fatal", length, text, length);
	write_all(1, "target init: ", 13);
	write_all(1, text, length);
	write_all(1, "\n", 1);
	power_off();
}

/* ttyS1 in raw mode: no line editing or translation either way, so that
 * records pass byte for byte; one byte is enough for a read to return. */
static long open_control(void)
{
	struct termios mode;
	long fd, error;
	error = SYS3(mknod, "/dev/ttyS1", S_IFCHR | 0600, makedev(4, 65));
	if (error && error != -17)
		return error;
	fd = SYS3(open, "/dev/ttyS1", O_RDWR | O_NOCTTY, 0);
	if (fd < 0)
		return fd;
	error = SYS3(ioctl, fd, TCGETS, &mode);
	if (error)
		return error;
	mode.c_iflag = 0;
	mode.c_oflag = 0;
	mode.c_lflag = 0;
	mode.c_cflag = (mode.c_cflag & ~(CBAUD | CSIZE)) | B115200 | CS8 | CREAD | CLOCAL;
	mode.c_cc[VMIN] = 1;
	mode.c_cc[VTIME] = 0;
	error = SYS3(ioctl, fd, TCSETS, &mode);
	if (error)
		return error;
	control_fd = (int)fd;
	return 0;
}

/* The commands file's words, one command at a time. */
struct words {
	const char *next, *end;
};

/* The next command's words into word[]; their count, 0 at the end of the
 * file. A command of more than max words ends the run. */
static int next_command(struct words *words, const char **word, int max)
{
	int count = 0;
	while (words->next < words->end) {
		const char *this = words->next;
		words->next += strlen(this) + 1;
		if (!*this)
			return count;
		if (*this != '=')
			fatal("the commands file is damaged: a word without its '='");
		if (count == max)
			fatal("a command of more than %d words", max);
		word[count++] = this + 1;
	}
	return count;
}

/* --- setting up ---------------------------------------------------------- */

static long load_module(const char *path, const char *params, long *read_error)
{
	struct contents image;
	long error = read_file(path, &image);
	*read_error = error;
	if (error)
		return error;
	error = SYS3(init_module, image.data, image.length, params);
	contents_free(&image);
	return error;
}

static int parse_ipv4(const char *text, uint32_t *address)
{
	uint32_t value = 0;
	int part;
	for (part = 0; part < 4; ++part) {
		unsigned number = 0, digits = 0;
		while (*text >= '0' && *text <= '9' && digits < 3) {
			number = number * 10 + (unsigned)(*text++ - '0');
			++digits;
		}
		if (!digits || number > 255 || *text != (part == 3 ? '\0' : '.'))
			return 0;
		if (part < 3)
			++text;
		value = value << 8 | number;
	}
	*address = value; /* big-endian: already in network order */
	return 1;
}

static long set_interface(int fd, const char *name, unsigned long request, uint32_t address)
{
	struct ifreq request_record;
	memset(&request_record, 0, sizeof request_record);
	memcpy(request_record.ifr_name, name, strlen(name) < 15 ? strlen(name) : 15);
	request_record.ifr.addr.sin_family = AF_INET;
	request_record.ifr.addr.sin_addr = address;
	return SYS3(ioctl, fd, request, &request_record);
}

static long bring_up(const char *name, const char *address_text, const char *mask_text)
{
	struct ifreq flags;
	uint32_t address, mask;
	long fd, error;
	if (!parse_ipv4(address_text, &address) || !parse_ipv4(mask_text, &mask))
		return -22;
	fd = SYS3(socket, AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	error = set_interface((int)fd, name, SIOCSIFADDR, address);
	if (!error)
		error = set_interface((int)fd, name, SIOCSIFNETMASK, mask);
	memset(&flags, 0, sizeof flags);
	memcpy(flags.ifr_name, name, strlen(name) < 15 ? strlen(name) : 15);
	if (!error)
		error = SYS3(ioctl, fd, SIOCGIFFLAGS, &flags);
	flags.ifr.flags |= IFF_UP;
	if (!error)
		error = SYS3(ioctl, fd, SIOCSIFFLAGS, &flags);
	SYS1(close, fd);
	return error;
}

static long make_directories(const char *path)
{
	char partial[256];
	size_t length = strlen(path), at;
	if (length >= sizeof partial)
		return -36;
	for (at = 1; at <= length; ++at) {
		if (path[at] == '/' || path[at] == '\0') {
			long error;
			memcpy(partial, path, at);
			partial[at] = '\0';
			error = SYS2(mkdir, partial, 0755);
			if (error && error != -17)
				return error;
		}
	}
	return 0;
}

/* Carries out one setting-up command; 1 when it was "ready". */
static int set_up(const char **word, int count)
{
	long error;
	if (streq(word[0], "ready") && count == 1) {
		send_record("ready", 0, 0, 0);
		return 1;
	}
	if (streq(word[0], "module") && count == 2) {
		long read_error;
		error = load_module(word[1], "", &read_error);
		if (error)
			fatal("cannot %s module %s: %s", read_error ? "read" : "load", word[1],
			      error_text((int)-error));
	} else if (streq(word[0], "net") && count == 4) {
		error = bring_up(word[1], word[2], word[3]);
		if (error)
			fatal("cannot bring up %s as %s/%s: %s", word[1], word[2], word[3],
			      error_text((int)-error));
	} else if (streq(word[0], "mkdir") && count == 2) {
		error = make_directories(word[1]);
		if (error)
			fatal("cannot make %s: %s", word[1], error_text((int)-error));
	} else {
		fatal("unknown setting-up command '%s' with %d words", word[0], count);
	}
	return 0;
}

/* --- the user's commands --------------------------------------------------- */

/* insmod's reading of the kernel's answer: some error numbers stand for a
 * module fault rather than for their usual meaning. */
static const char *insmod_error_text(int error)
{
	switch (error) {
	case 8: return "Invalid module format";     /* ENOEXEC */
	case 2: return "Unknown symbol in module";  /* ENOENT */
	case 3: return "Module has wrong symbol version"; /* ESRCH */
	case 22: return "Invalid parameters";       /* EINVAL */
	}
	return error_text(error);
}

/* The parameters as insmod hands them to the kernel: one string, the words
 * separated by blanks, a value with blanks in it quoted. */
static int join_params(const char **param, int count, char *params, size_t size)
{
	size_t at = 0;
	int i;
	params[0] = '\0';
	for (i = 0; i < count; ++i) {
		const char *equals = param[i];
		const char *blank = param[i];
		size_t length = strlen(param[i]);
		while (*equals && *equals != '=')
			++equals;
		while (*blank && *blank != ' ')
			++blank;
		if (at + length + 4 > size)
			return 0;
		if (*blank && *equals) {
			size_t name = (size_t)(equals - param[i]) + 1;
			memcpy(params + at, param[i], name);
			params[at + name] = '"';
			memcpy(params + at + name + 1, equals + 1, length - name);
			at += length + 1;
			params[at++] = '"';
		} else {
			memcpy(params + at, param[i], length);
			at += length;
		}
		params[at++] = i + 1 < count ? ' ' : '\0';
	}
	return 1;
}

static int run_insmod(const char *file, const char *shown, const char **param, int count)
{
	static char params[8192];
	long read_error, error;
	if (!join_params(param, count, params, sizeof params)) {
		say(STREAM_ERR, "insmod: the parameters for '%s' are too long\n", shown);
		return 0;
	}
	error = load_module(file, params, &read_error);
	if (read_error) {
		say(STREAM_ERR, "insmod: can't read '%s': %s\n", shown, error_text((int)-error));
		return 0;
	}
	if (error) {
		say(STREAM_ERR, "insmod: error inserting '%s': -1 %s\n", shown,
		    insmod_error_text((int)-error));
		return 0;
	}
	return 1;
}

/* One line of /proc/modules: "NAME SIZE REFCOUNT USERS STATE ADDRESS...",
 * USERS being "-" or names each followed by a comma. */
struct module_line {
	const char *field[4];
	size_t length[4];
};

/* Splits the line at text into its first four fields; the start of the
 * next line. */
static const char *split_module_line(const char *text, struct module_line *line)
{
	int i;
	for (i = 0; i < 4; ++i) {
		while (*text == ' ')
			++text;
		line->field[i] = text;
		while (*text && *text != ' ' && *text != '\n')
			++text;
		line->length[i] = (size_t)(text - line->field[i]);
	}
	while (*text && *text != '\n')
		++text;
	return *text ? text + 1 : text;
}

/* The users as lsmod shows them: without the trailing comma, or empty. */
static size_t users_length(const struct module_line *line)
{
	size_t length = line->length[3];
	if (length == 1 && line->field[3][0] == '-')
		return 0;
	return length && line->field[3][length - 1] == ',' ? length - 1 : length;
}

static int read_modules(struct contents *modules)
{
	long error = read_file("/proc/modules", modules);
	if (error)
		say(STREAM_ERR, "cannot read /proc/modules: %s\n", error_text((int)-error));
	return error == 0;
}

static int run_lsmod(void)
{
	struct contents modules;
	const char *at;
	if (!read_modules(&modules))
		return 0;
	say(STREAM_OUT, "Module                  Size  Used by\n");
	for (at = modules.data; *at;) {
		struct module_line line;
		char name[64], size[16], count[16];
		size_t users;
		at = split_module_line(at, &line);
		users = users_length(&line);
		/* Each field is copied out to be printed in its columns. */
		memcpy(name, line.field[0], line.length[0] < 63 ? line.length[0] : 63);
		name[line.length[0] < 63 ? line.length[0] : 63] = '\0';
		memcpy(size, line.field[1], line.length[1] < 15 ? line.length[1] : 15);
		size[line.length[1] < 15 ? line.length[1] : 15] = '\0';
		memcpy(count, line.field[2], line.length[2] < 15 ? line.length[2] : 15);
		count[line.length[2] < 15 ? line.length[2] : 15] = '\0';
		say(STREAM_OUT, "%-19s %8s  %s", name, size, count);
		if (users) {
			emit(STREAM_OUT, " ", 1);
			emit(STREAM_OUT, line.field[3], users);
		}
		emit(STREAM_OUT, "\n", 1);
	}
	contents_free(&modules);
	return 1;
}

/* rmmod's checks before it asks the kernel: the module must be listed and
 * unused. */
static int run_rmmod(const char *name)
{
	struct contents modules;
	const char *at;
	int found = 0, ok = 1;
	long error;
	if (!read_modules(&modules))
		return 0;
	for (at = modules.data; *at && !found;) {
		struct module_line line;
		at = split_module_line(at, &line);
		if (line.length[0] != strlen(name) || memcmp(line.field[0], name, line.length[0]))
			continue;
		found = 1;
		if (line.length[2] != 1 || line.field[2][0] != '0') {
			size_t users = users_length(&line);
			say(STREAM_ERR, "ERROR: Module %s is in use", name);
			if (users) {
				emit(STREAM_ERR, " by ", 4);
				emit(STREAM_ERR, line.field[3], users);
			}
			emit(STREAM_ERR, "\n", 1);
			ok = 0;
		}
	}
	contents_free(&modules);
	if (!found) {
		say(STREAM_ERR, "ERROR: Module %s does not exist in /proc/modules\n", name);
		return 0;
	}
	if (!ok)
		return 0;
	error = SYS2(delete_module, name, DELETE_FLAGS);
	if (error) {
		say(STREAM_ERR, "ERROR: Removing '%s': %s\n", name, error_text((int)-error));
		return 0;
	}
	return 1;
}

/* The kernel log; without raw, the level prefixes "<N>" that begin its
 * lines are left out, as dmesg does. */
static int run_dmesg(int raw)
{
	long size = SYS3(syslog, SYSLOG_SIZE_BUFFER, 0, 0);
	char *log = size > 0 ? pages_alloc((size_t)size) : 0;
	long length;
	const char *at, *end;
	if (!log) {
		say(STREAM_ERR, "dmesg: cannot make room for the log\n");
		return 0;
	}
	length = SYS3(syslog, SYSLOG_READ_ALL, log, size);
	if (length < 0) {
		say(STREAM_ERR, "dmesg: klogctl: %s\n", error_text((int)-length));
		pages_free(log, (size_t)size);
		return 0;
	}
	for (at = log, end = log + length; at < end;) {
		const char *line = at;
		while (at < end && *at != '\n')
			++at;
		if (at < end)
			++at;
		if (!raw && at - line >= 3 && line[0] == '<' && line[2] == '>')
			line += 3;
		emit(STREAM_OUT, line, (size_t)(at - line));
	}
	pages_free(log, (size_t)size);
	return 1;
}

static int run_sleep(const char *text)
{
	unsigned long ms = 0;
	struct timespec wait;
	parse_decimal(text, &ms);
	wait.tv_sec = (long)(ms / 1000);
	wait.tv_nsec = (long)(ms % 1000) * 1000000;
	while (SYS2(nanosleep, &wait, &wait) == -4 /* EINTR */) {
	}
	return 1;
}

static const char *policy_name(unsigned long policy)
{
	switch (policy) {
	case 1: return "FIFO";
	case 2: return "RR";
	case 3: return "BATCH";
	}
	return "NORMAL";
}

/* One task of /proc/PID/stat: "PID (COMM) STATE ..." where field 18 (from
 * 1) is the priority, 19 the nice value, 40 rt_priority and 41 the policy. */
static void show_task(const char *pid)
{
	char path[32];
	struct contents stat;
	const char *comm, *close, *at;
	long fields[42];
	char state = '?', command[32];
	int field;
	size_t length;
	memcpy(path, "/proc/", 6);
	length = strlen(pid) < 16 ? strlen(pid) : 16;
	memcpy(path + 6, pid, length);
	memcpy(path + 6 + length, "/stat", 6);
	if (read_file(path, &stat))
		return; /* the task has ended since /proc was listed */
	comm = stat.data;
	while (*comm && *comm != '(')
		++comm;
	for (close = at = comm; *at; ++at) {
		if (*at == ')')
			close = at;
	}
	if (!*comm || close == comm) {
		contents_free(&stat);
		return;
	}
	length = (size_t)(close - comm - 1) < 31 ? (size_t)(close - comm - 1) : 31;
	memcpy(command, comm + 1, length);
	command[length] = '\0';
	memset(fields, 0, sizeof fields);
	for (at = close + 1, field = 3; *at && field < 42; ++field) {
		long value = 0, sign = 1;
		while (*at == ' ')
			++at;
		if (field == 3)
			state = *at;
		if (*at == '-')
			sign = -1, ++at;
		while (*at >= '0' && *at <= '9')
			value = value * 10 + (*at++ - '0');
		while (*at && *at != ' ' && *at != '\n')
			++at;
		fields[field] = sign * value;
	}
	say(STREAM_OUT, "%5s %c %-6s %4d %4d %s\n", pid, state,
	    policy_name((unsigned long)fields[41]), (int)fields[40], (int)fields[19], command);
	contents_free(&stat);
}

static int run_ps(void)
{
	static char entries[16 * 1024];
	long fd = SYS3(open, "/proc", O_RDONLY | O_DIRECTORY, 0), got;
	if (fd < 0) {
		say(STREAM_ERR, "ps: cannot open /proc: %s\n", error_text((int)-fd));
		return 0;
	}
	say(STREAM_OUT, "  PID S POLICY PRIO NICE COMMAND\n");
	while ((got = SYS3(getdents, fd, entries, sizeof entries)) > 0) {
		long at = 0;
		while (at < got) {
			const struct linux_dirent *entry = (const void *)(entries + at);
			unsigned long pid;
			if (parse_decimal(entry->d_name, &pid))
				show_task(entry->d_name);
			at += entry->d_reclen;
		}
	}
	SYS1(close, fd);
	return 1;
}

/* Waits for the host to carry out its command n. */
static int run_host(const char *n)
{
	unsigned long number = 0;
	char answer;
	parse_decimal(n, &number);
	flush_output();
	send_record("host", number, 0, 0);
	while (SYS3(read, control_fd, &answer, 1) == -4) {
	}
	return 1;
}

/* 0 when the command failed. */
static int run_command(const char **word, int count)
{
	const char *verb = word[0];
	if (streq(verb, "insmod") && count >= 3)
		return run_insmod(word[1], word[2], word + 3, count - 3);
	if (streq(verb, "rmmod") && count == 2)
		return run_rmmod(word[1]);
	if (streq(verb, "lsmod") && count == 1)
		return run_lsmod();
	if (streq(verb, "dmesg") && (count == 1 || (count == 2 && streq(word[1], "-r"))))
		return run_dmesg(count == 2);
	if (streq(verb, "sleep") && count == 2)
		return run_sleep(word[1]);
	if (streq(verb, "ps") && count == 1)
		return run_ps();
	fatal("unknown command '%s' with %d words", verb, count);
	return 0;
}

/* Runs a command of the module tools as they run on any system: in a
 * process of its own, named after the tool (a module sees it as current),
 * which a fault in the kernel on the command's behalf ends without ending
 * the run. 0 when the command failed. */
static int run_process(const char **word, int count)
{
	char name[16];
	size_t length = strlen(word[0]) < 15 ? strlen(word[0]) : 15;
	long pid;
	int status = 0;
	flush_output();
	pid = SYS0(fork);
	if (pid == 0) {
		int ok;
		memcpy(name, word[0], length);
		name[length] = '\0';
		SYS2(prctl, PR_SET_NAME, name);
		ok = run_command(word, count);
		flush_output();
		SYS1(exit, ok ? 0 : 1);
	}
	if (pid < 0) {
		say(STREAM_ERR, "target init: cannot start %s: %s\n", word[0], error_text((int)-pid));
		return 0;
	}
	while (SYS4(wait4, pid, &status, 0, 0) == -4 /* EINTR */) {
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status) == 0;
	say(STREAM_ERR, "target init: %s ended by signal %d (the kernel log says why)\n", word[0],
	    WTERMSIG(status));
	return 0;
}

void init_main(void)
{
	struct contents commands;
	struct words words;
	static const char *word[MAX_WORDS];
	const char *problem, *where;
	unsigned long failed = 0;
	int count, ready = 0;
	long error;

	error = SYS5(mount, "proc", "/proc", "proc", 0, 0);
	if (!error)
		error = open_control();
	if (error) {
		/* No line to the host: the console is all there is. */
		write_all(1, "target init: cannot set up its control line on ttyS1\n", 53);
		power_off();
	}
	error = unpack_disk("/dev/hda", &problem, &where);
	if (error)
		fatal("cannot unpack the run's disk: %s: %s", where,
		      problem ? problem : error_text((int)-error));
	error = read_file(COMMANDS_FILE, &commands);
	if (error)
		fatal("cannot read %s: %s", COMMANDS_FILE, error_text((int)-error));

	words.next = commands.data;
	words.end = commands.data + commands.length;
	while ((count = next_command(&words, word, MAX_WORDS)) > 0) {
		if (!ready) {
			ready = set_up(word, count);
			continue;
		}
		if (!(streq(word[0], "host") && count == 2 ? run_host(word[1]) : run_process(word, count)))
			++failed;
		flush_output();
	}
	if (!ready)
		fatal("the commands file has no \"ready\"");
	/* The console's last line before the power-off's own: the host shows
	 * the console up to here. */
	write_all(1, CONSOLE_END, sizeof CONSOLE_END - 1);
	SYS3(ioctl, 1, TCSBRK, 1);
	send_record("status", failed, 0, 0);
	power_off();
}
