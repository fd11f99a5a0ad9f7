/* The guest init's small library; see lib.h. */
#include "lib.h"

#include "sys.h"

/* Gives the guest init its byte, string and number helpers, file reading and buffered output to
   the host. Text from say is formatted into a static line and handed to emit, which gathers it in
   one shared buffer. flush_output turns that buffer into a record when it fills or the stream
   changes, and send_record writes the record to control_fd. What is still gathered stays there
   until the next flush, so callers need flush_output before they end or send a record that must
   follow earlier output. */
void *memcpy(void *to, const void *from, size_t length)
{
	char *out = to;
	const char *in = from;
	while (length--)
		*out++ = *in++;
	return to;
}

void *memset(void *area, int byte, size_t length)
{
	char *out = area;
	while (length--)
		*out++ = (char)byte;
	return area;
}

int memcmp(const void *a, const void *b, size_t length)
{
	/* Bytes are compared as unsigned, so 0x80 ranks above 0x7f even where plain char is signed. */
	const unsigned char *x = a, *y = b;
	for (; length; --length, ++x, ++y) {
		if (*x != *y)
			return *x - *y;
	}
	return 0;
}

size_t strlen(const char *text)
{
	size_t length = 0;
	while (text[length])
		++length;
	return length;
}

int streq(const char *a, const char *b)
{
	/* The loop stops at the first difference or at the end of a, so the characters reached are
	   equal only when both texts end together. */
	while (*a && *a == *b)
		++a, ++b;
	return *a == *b;
}

int starts_with(const char *text, const char *prefix)
{
	while (*prefix) {
		/* A text shorter than prefix fails here too: its NUL differs from the prefix character, so
		   nothing past it is read. */
		if (*text++ != *prefix++)
			return 0;
	}
	return 1;
}

/* The texts are those of the hosted kernel's table, so that both kernels'
 * tools word an error alike. */
struct error_entry {
	int number;
	const char *text;
};

static const struct error_entry error_table[] = {
#define __HOSTK_ERRNO(name, value, text) {value, text},
#include "asm/errno_table.h"
#undef __HOSTK_ERRNO
};

const char *error_text(int error)
{
	size_t i;
	for (i = 0; i < sizeof error_table / sizeof error_table[0]; ++i) {
		if (error_table[i].number == error)
			return error_table[i].text;
	}
	return "Unknown error";
}

int parse_decimal(const char *text, unsigned long *value)
{
	unsigned long number = 0;
	if (!*text)
		return 0;
	for (; *text; ++text) {
		/* Tested before multiplying, so number cannot wrap: with 32-bit longs the limit is
		   429496728, and 429496728 * 10 + 9 = 4294967289 still fits. */
		if (*text < '0' || *text > '9' || number > (~0UL - 9) / 10)
			return 0;
		number = number * 10 + (unsigned long)(*text - '0');
	}
	*value = number;
	return 1;
}

void *pages_alloc(size_t length)
{
	long area = SYS6(mmap, 0, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	/* A failed mmap returns minus a small error number. */
	return area < 0 && area > -4096 ? 0 : (void *)area;
}

void pages_free(void *area, size_t length)
{
	SYS2(munmap, area, length);
}

long write_all(int fd, const char *data, size_t length)
{
	while (length) {
		long written = SYS3(write, fd, data, length);
		if (written < 0)
			return written;
		data += written;
		length -= (size_t)written;
	}
	return 0;
}

/* When open fails, out is left untouched; after any later failure its data is 0. */
long read_file(const char *path, struct contents *out)
{
	long fd = SYS3(open, path, O_RDONLY, 0);
	long size;
	size_t done = 0;
	if (fd < 0)
		return fd;
	size = SYS3(lseek, fd, 0, SEEK_END);
	/* /proc files have no size, or cannot seek to their end: read them
	 * into one generous area, of which only the pages touched are made. */
	if (size <= 0)
		size = 256 * 1024;
	else if (SYS3(lseek, fd, 0, SEEK_SET) < 0)
		size = -5; /* EIO */
	/* The extra byte holds the closing NUL. A failed seek back gives capacity 0, so no area is
	   made and the branch below closes fd and returns -5. */
	out->capacity = size > 0 ? (size_t)size + 1 : 0;
	out->data = out->capacity ? pages_alloc(out->capacity) : 0;
	if (!out->data) {
		SYS1(close, fd);
		return size < 0 ? size : -12; /* ENOMEM */
	}
	/* A read may bring less than asked for, so done adds up the parts until the file ends or only
	   the NUL's byte is left. */
	while (done + 1 < out->capacity) {
		long got = SYS3(read, fd, out->data + done, out->capacity - 1 - done);
		if (got <= 0) {
			if (got == 0)
				break;
			SYS1(close, fd);
			contents_free(out);
			return got;
		}
		done += (size_t)got;
	}
	SYS1(close, fd);
	out->data[done] = '\0';
	out->length = done;
	return 0;
}

void contents_free(struct contents *contents)
{
	if (contents->data)
		pages_free(contents->data, contents->capacity);
	contents->data = 0;
	contents->length = contents->capacity = 0;
}

int control_fd = -1;

static void put_decimal(char *out, size_t *at, unsigned long value)
{
	char digits[12];
	int count = 0;
	/* Digits come lowest first and are copied out backwards: 305 is stored as 5, 0, 3. The do loop
	   lets 0 yield one digit. */
	do {
		digits[count++] = (char)('0' + value % 10);
		value /= 10;
	} while (value);
	while (count)
		out[(*at)++] = digits[--count];
}

void send_record(const char *kind, unsigned long number, const char *data, size_t length)
{
	char header[32];
	size_t at = strlen(kind);
	if (control_fd < 0)
		return;
	memcpy(header, kind, at);
	header[at++] = ' ';
	put_decimal(header, &at, number);
	header[at++] = '\n';
	write_all(control_fd, header, at);
	if (length)
		write_all(control_fd, data, length);
}

static struct {
	char data[4096];
	size_t length;
	enum stream stream;
} pending;

void flush_output(void)
{
	if (pending.length)
		send_record(pending.stream == STREAM_OUT ? "out" : "err", pending.length, pending.data,
			    pending.length);
	pending.length = 0;
}

void emit(enum stream stream, const char *data, size_t length)
{
	/* Flushing when the stream changes keeps the order in which the two streams were written. */
	if (stream != pending.stream)
		flush_output();
	pending.stream = stream;
	while (length) {
		/* room is never 0, since a full buffer is flushed at once. With 4000 bytes pending, 200
		   more become 96, a flush, and 104 that stay. */
		size_t room = sizeof pending.data - pending.length;
		size_t part = length < room ? length : room;
		memcpy(pending.data + pending.length, data, part);
		pending.length += part;
		data += part;
		length -= part;
		if (pending.length == sizeof pending.data)
			flush_output();
	}
}

/* Formatted text, cut to the room there is. */
struct text {
	char *data;
	size_t length, room;
};

static void put_text(struct text *text, const char *data, size_t length)
{
	/* length never exceeds room, so the subtraction cannot wrap; once the room is used up, part is
	   0. */
	size_t part = text->room - text->length < length ? text->room - text->length : length;
	memcpy(text->data + text->length, data, part);
	text->length += part;
}

static void put_padded(struct text *text, const char *data, size_t length, unsigned width,
		       int left)
{
	size_t pad = width > length ? width - length : 0;
	if (left)
		put_text(text, data, length);
	for (; pad; --pad)
		put_text(text, " ", 1);
	if (!left)
		put_text(text, data, length);
}

size_t vformat(char *buffer, size_t size, const char *format, va_list args)
{
	struct text text = {buffer, 0, size};
	while (*format) {
		const char *plain = format;
		unsigned width = 0;
		int left = 0;
		char number[24];
		size_t length = 0;
		while (*format && *format != '%')
			++format;
		put_text(&text, plain, (size_t)(format - plain));
		if (!*format)
			break;
		++format;
		if (*format == '-')
			left = 1, ++format;
		while (*format >= '0' && *format <= '9')
			width = width * 10 + (unsigned)(*format++ - '0');
		switch (*format) {
		case 's': {
			const char *string = va_arg(args, const char *);
			put_padded(&text, string, strlen(string), width, left);
			break;
		}
		case 'c':
			number[0] = (char)va_arg(args, int);
			put_padded(&text, number, 1, width, left);
			break;
		case 'd': {
			long value = va_arg(args, int);
			if (value < 0) {
				number[length++] = '-';
				value = -value;
			}
			put_decimal(number, &length, (unsigned long)value);
			put_padded(&text, number, length, width, left);
			break;
		}
		case 'u':
			put_decimal(number, &length, va_arg(args, unsigned));
			put_padded(&text, number, length, width, left);
			break;
		default:
			/* An unknown conversion prints its own character, which is how %% gives %. */
			put_text(&text, format, 1);
			break;
		}
		if (*format)
			++format;
	}
	return text.length;
}

void say(enum stream stream, const char *format, ...)
{
	static char line[4096];
	va_list args;
	va_start(args, format);
	emit(stream, line, vformat(line, sizeof line, format, args));
	va_end(args);
}
