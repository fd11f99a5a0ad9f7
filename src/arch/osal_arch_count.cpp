// The processor's free-running cycle counter (the Count register) and the
// interval arithmetic over its 32-bit readings.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

// Count runs from reset and needs no preparation.
void OSAL_archCountInit(void) {}
EXPORT_SYMBOL(OSAL_archCountInit);

OSAL_Uint32 OSAL_archCountGet(void)
{
    return OSAL_kernelReadCount();
}
EXPORT_SYMBOL(OSAL_archCountGet);

// Unsigned subtraction: an interval across one wrap of the counter still
// comes out right.
OSAL_Uint32 OSAL_archCountDelta(OSAL_Uint32 start, OSAL_Uint32 end)
{
    return end - start;
}
EXPORT_SYMBOL(OSAL_archCountDelta);

// Signed, truncating toward zero: a delta of 2^31 ticks or more counts as
// negative.
OSAL_Int32 OSAL_archCountCyclesToUsec(OSAL_Int32 cycles)
{
    return cycles / OSAL_ARCH_COUNT_CYCLES_PER_USEC;
}
EXPORT_SYMBOL(OSAL_archCountCyclesToUsec);

// The doubling wraps modulo 2^32 before the division, as callers expect.
OSAL_Uint32 OSAL_archCountCyclesToKHz(OSAL_Uint32 cycles)
{
    return (cycles * 2u) / 10u;
}
EXPORT_SYMBOL(OSAL_archCountCyclesToKHz);
