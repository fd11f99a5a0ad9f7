// The interrupt lock and the interrupt-context test. On SMTC every thread
// context is a processor of its own and is locked out through the IXMT bit
// of its TCStatus, not through the Status register.
#include <osal.h>

#include "kernel/osal_kernel_services.h"
#include "kernel/osal_kernel_module.h"

// The key is IXMT as it stood before: 0, or OSAL_ARCH_IRQ_KEY_LOCKED when
// interrupts were already locked, so nested locks need no counter.
OSAL_Uint32 OSAL_archIrqLock(void)
{
    unsigned int status = OSAL_kernelReadTcStatus();

    OSAL_kernelWriteTcStatus(status | OSAL_KERNEL_TCSTATUS_IXMT);
    return status & OSAL_KERNEL_TCSTATUS_IXMT;
}
EXPORT_SYMBOL(OSAL_archIrqLock);

// Restores the state the key records, not simply enables: a key with IXMT
// set locks even where interrupts were enabled. Inter-processor interrupts
// deferred while exempt are replayed while still exempt, so that none is
// stranded once interrupts are on again.
void OSAL_archIrqUnlock(OSAL_Uint32 key)
{
    unsigned int status;

    if (!(key & OSAL_KERNEL_TCSTATUS_IXMT))
        smtc_ipi_replay();
    status = OSAL_kernelReadTcStatus();
    OSAL_kernelWriteTcStatus((status & ~OSAL_KERNEL_TCSTATUS_IXMT) | (key & OSAL_KERNEL_TCSTATUS_IXMT));
}
EXPORT_SYMBOL(OSAL_archIrqUnlock);

// Hard or soft interrupt, or bottom halves disabled; preemption disabled,
// PREEMPT_ACTIVE and the interrupt lock do not count.
OSAL_Int32 OSAL_archIntContext(void)
{
    return (OSAL_kernelPreemptCount() & OSAL_KERNEL_IRQ_MASK) ? 1 : 0;
}
EXPORT_SYMBOL(OSAL_archIntContext);
