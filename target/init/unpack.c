/* Unpacks the run's disk: a cpio archive in the "newc" format (what the
 * kernel's own initramfs takes), written by target-run straight onto the
 * raw disk and padded to whole sectors. Directories come before what they
 * hold. Regular files, directories, symbolic links, FIFOs and device nodes
 * are made with their permission bits; owners and times are not kept. */
#include "unpack.h"

#include "lib.h"
#include "sys.h"

enum { HEADER_SIZE = 110, PATH_MAX_LENGTH = 4096 };

struct reader {
	int fd;
	size_t at, length;
	char buffer[64 * 1024];
};

static struct reader disk;

/* Takes length bytes off the archive into to (or drops them when to is 0). */
static long take(char *to, size_t length)
{
	while (length) {
		size_t part;
		if (disk.at == disk.length) {
			long got = SYS3(read, disk.fd, disk.buffer, sizeof disk.buffer);
			if (got < 0)
				return got;
			if (got == 0)
				return -5; /* EIO: the archive ends early */
			disk.at = 0;
			disk.length = (size_t)got;
		}
		part = disk.length - disk.at;
		if (part > length)
			part = length;
		if (to) {
			memcpy(to, disk.buffer + disk.at, part);
			to += part;
		}
		disk.at += part;
		length -= part;
	}
	return 0;
}

/* Moves the archive on to the next multiple of four, counted from its start. */
static long align4(unsigned long *offset)
{
	unsigned long pad = (4 - *offset % 4) % 4;
	*offset += pad;
	return take(0, pad);
}

static int hex_field(const char *field, unsigned long *value)
{
	unsigned long number = 0;
	int i;
	for (i = 0; i < 8; ++i) {
		char c = field[i];
		unsigned digit;
		if (c >= '0' && c <= '9')
			digit = (unsigned)(c - '0');
		else if (c >= 'a' && c <= 'f')
			digit = (unsigned)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			digit = (unsigned)(c - 'A' + 10);
		else
			return 0;
		number = number << 4 | digit;
	}
	*value = number;
	return 1;
}

struct entry {
	unsigned long mode, size, rdev_major, rdev_minor, name_size;
	char path[PATH_MAX_LENGTH + 2]; /* "/" and the archive's name */
};

static long read_header(struct entry *entry, unsigned long *offset, const char **problem)
{
	char header[HEADER_SIZE];
	long error = take(header, HEADER_SIZE);
	if (error)
		return error;
	*offset += HEADER_SIZE;
	if (memcmp(header, "070701", 6) != 0 || !hex_field(header + 14, &entry->mode) ||
	    !hex_field(header + 54, &entry->size) || !hex_field(header + 78, &entry->rdev_major) ||
	    !hex_field(header + 86, &entry->rdev_minor) ||
	    !hex_field(header + 94, &entry->name_size) || entry->name_size < 2 ||
	    entry->name_size > PATH_MAX_LENGTH) {
		*problem = "not a newc cpio archive";
		return -22; /* EINVAL */
	}
	entry->path[0] = '/';
	error = take(entry->path + 1, entry->name_size);
	if (error)
		return error;
	*offset += entry->name_size;
	if (entry->path[entry->name_size] != '\0') {
		*problem = "a name without its NUL";
		return -22;
	}
	return align4(offset);
}

/* Copies the entry's data into the open file fd. */
static long copy_data(int fd, unsigned long size)
{
	while (size) {
		size_t part;
		long error;
		if (disk.at == disk.length) {
			long got = SYS3(read, disk.fd, disk.buffer, sizeof disk.buffer);
			if (got <= 0)
				return got < 0 ? got : -5;
			disk.at = 0;
			disk.length = (size_t)got;
		}
		part = disk.length - disk.at;
		if (part > size)
			part = size;
		error = write_all(fd, disk.buffer + disk.at, part);
		if (error)
			return error;
		disk.at += part;
		size -= part;
	}
	return 0;
}

static long make_entry(struct entry *entry)
{
	const char *path = entry->path;
	unsigned long permissions = entry->mode & 07777;
	long error = 0;
	switch (entry->mode & S_IFMT) {
	case S_IFDIR:
		error = SYS2(mkdir, path, permissions);
		return error == -17 /* EEXIST */ ? 0 : error;
	case S_IFREG: {
		long fd = SYS3(open, path, O_WRONLY | O_CREAT | O_TRUNC, permissions);
		if (fd < 0)
			return fd;
		error = copy_data((int)fd, entry->size);
		SYS1(close, fd);
		return error;
	}
	case S_IFLNK: {
		char target[PATH_MAX_LENGTH + 1];
		if (entry->size > PATH_MAX_LENGTH)
			return -36; /* ENAMETOOLONG */
		error = take(target, entry->size);
		target[entry->size] = '\0';
		return error ? error : SYS2(symlink, target, path);
	}
	case S_IFIFO:
	case S_IFCHR:
	case S_IFBLK:
		return SYS3(mknod, path, entry->mode,
			    makedev(entry->rdev_major, entry->rdev_minor));
	}
	return 0; /* sockets and the like: nothing to make */
}

long unpack_disk(const char *device, const char **problem, const char **where)
{
	static struct entry entry;
	unsigned long offset = 0;
	long fd = SYS3(open, device, O_RDONLY, 0);
	*problem = 0;
	*where = device;
	if (fd < 0)
		return fd;
	disk.fd = (int)fd;
	disk.at = disk.length = 0;
	for (;;) {
		long error = read_header(&entry, &offset, problem);
		if (!error && streq(entry.path, "/TRAILER!!!")) {
			SYS1(close, fd);
			return 0;
		}
		if (!error) {
			*where = entry.path;
			error = make_entry(&entry);
		}
		/* make_entry took a link's target off the archive; any other
		 * entry's data is taken here. */
		if (!error && (entry.mode & S_IFMT) != S_IFREG && (entry.mode & S_IFMT) != S_IFLNK)
			error = take(0, entry.size);
		offset += entry.size;
		if (!error)
			error = align4(&offset);
		if (error) {
			SYS1(close, fd);
			return error;
		}
	}
}
