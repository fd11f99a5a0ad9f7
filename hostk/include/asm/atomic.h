/* Atomic counters. Every operation that returns a value is a full barrier,
 * as on the target. */
#ifndef _HOSTK_ASM_ATOMIC_H
#define _HOSTK_ASM_ATOMIC_H

#include "../linux/compiler.h"

typedef struct {
	volatile int counter;
} atomic_t;

#define ATOMIC_INIT(i) {(i)}

static __inline__ int atomic_read(const atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }
static __inline__ void atomic_set(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }
static __inline__ int atomic_add_return(int i, atomic_t *v)
{
	return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST);
}
static __inline__ int atomic_sub_return(int i, atomic_t *v)
{
	return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST);
}
#define atomic_inc_return(v) atomic_add_return(1, (v))
#define atomic_dec_return(v) atomic_sub_return(1, (v))
#define atomic_inc(v) ((void)atomic_add_return(1, (v)))
#define atomic_dec(v) ((void)atomic_sub_return(1, (v)))
#define atomic_dec_and_test(v) (atomic_sub_return(1, (v)) == 0)
/* Stores new if the counter holds old; returns what the counter held. */
static __inline__ int atomic_cmpxchg(atomic_t *v, int old, int new_value)
{
	__atomic_compare_exchange_n(&v->counter, &old, new_value, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return old;
}

#endif
