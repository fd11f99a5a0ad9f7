/* Scheduling policies: name, value. Included with __HOSTK_SCHED_POLICY
 * defined. */
__HOSTK_SCHED_POLICY(SCHED_NORMAL, 0)
__HOSTK_SCHED_POLICY(SCHED_FIFO, 1)
__HOSTK_SCHED_POLICY(SCHED_RR, 2)
