// The time of day.
#include <linux/module.h>
#include <linux/time.h>

#include <osal.h>

OSAL_Status OSAL_selectGetTime(OSAL_SelectTimeval *now)
{
	struct timeval tv;

	do_gettimeofday(&tv);
	now->usec = tv.tv_usec;
	now->sec = tv.tv_sec;
	return OSAL_SUCCESS;
}
EXPORT_SYMBOL(OSAL_selectGetTime);
