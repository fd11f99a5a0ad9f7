/* The run's disk, unpacked into the guest's root. */
#ifndef TARGET_INIT_UNPACK_H
#define TARGET_INIT_UNPACK_H

/* Unpacks the archive on device into "/": 0, or minus the error number,
 * with where naming the device or the entry that failed and problem saying
 * what was wrong with the archive (0 when the error number says it all). */
long unpack_disk(const char *device, const char **problem, const char **where);

#endif
