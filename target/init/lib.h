/* The little of a C library that the guest init needs: byte areas, strings,
 * numbers, and its output to the host. */
#ifndef TARGET_INIT_LIB_H
#define TARGET_INIT_LIB_H

#include <stdarg.h>
#include <stddef.h>

void *memcpy(void *to, const void *from, size_t length);
void *memset(void *area, int byte, size_t length);
int memcmp(const void *a, const void *b, size_t length);
size_t strlen(const char *text);
int streq(const char *a, const char *b);
int starts_with(const char *text, const char *prefix);

/* The error text of a target error number, as the C library words it. */
const char *error_text(int error);

/* Parses a decimal number; 0 when text is not one. */
int parse_decimal(const char *text, unsigned long *value);

/* Fresh zero-filled pages, or 0. */
void *pages_alloc(size_t length);
void pages_free(void *area, size_t length);

/* Writes all of data to fd; 0, or minus the error number. */
long write_all(int fd, const char *data, size_t length);

/* A file's contents, in pages of their own, followed by a NUL. */
struct contents {
	char *data;
	size_t length;
	size_t capacity; /* of the area that data points to */
};
/* Reads the whole of a file: 0, or minus the error number. */
long read_file(const char *path, struct contents *out);
void contents_free(struct contents *contents);

/* The output of the commands: the host prints the "out" stream on its
 * standard output and the "err" stream on its standard error. */
enum stream { STREAM_OUT, STREAM_ERR };
void emit(enum stream stream, const char *data, size_t length);
/* printf's %s %c %d %u with a width and '-', no more; the text is cut to
 * size bytes (no NUL is added). Its length. */
size_t vformat(char *buffer, size_t size, const char *format, va_list args);
/* Formatted output of up to 4096 bytes. */
void say(enum stream stream, const char *format, ...);
/* Sends what emit has gathered. */
void flush_output(void);

/* The control line to the host (see init.c); -1 until it is open. */
extern int control_fd;
/* One record on the control line: the line "KIND NUMBER\n", then length
 * bytes of data (for "out" and "err" NUMBER is that length). */
void send_record(const char *kind, unsigned long number, const char *data, size_t length);

#endif
