/* The system-call gate for the MIPS o32 target: the call number goes in v0,
 * the three arguments in a0-a2, a3 is 0; after "syscall" a3 holds the error
 * flag and v0 the outcome. The outcome is returned when the flag is clear,
 * -1 when it is set (the error number in v0 is dropped). No stack is used and
 * only registers that the calling convention lets any function change are
 * touched.
 *
 * OSAL_Int32 OSAL_syscall3(OSAL_Int32 number, long arg0, long arg1, long arg2)
 */
	.text
	.set	noreorder
	.globl	OSAL_syscall3
	.type	OSAL_syscall3, @function
	.ent	OSAL_syscall3
OSAL_syscall3:
	move	$v0, $a0
	move	$a0, $a1
	move	$a1, $a2
	move	$a2, $a3
	move	$a3, $zero
	syscall
	beqz	$a3, 1f
	nop
	li	$v0, -1
1:	jr	$ra
	nop
	.end	OSAL_syscall3
	.size	OSAL_syscall3, .-OSAL_syscall3
	.set	reorder

	.section .note.GNU-stack, "", @progbits
