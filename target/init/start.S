/* The guest init's entry point and its system-call gate (MIPS o32).
 *
 * The gate: long target_syscall(number, a0, a1, a2, a3, a4, a5). The call
 * number goes in v0 and the first four arguments in a0-a3; the kernel reads
 * the fifth and sixth from 16 and 20 bytes above the stack pointer, so the
 * gate moves its own stacked arguments down one slot (the caller's argument
 * area is the callee's to change). After "syscall" a3 is the error flag and
 * v0 the result or the error number, returned negated. */
	.text
	.set	noreorder

	.globl	__start
	.type	__start, @function
	.ent	__start
__start:
	/* The kernel leaves argc, argv and the environment at sp; the init
	 * takes none of them. Keep an argument area for the call. */
	addiu	$sp, $sp, -32
	jal	init_main
	nop
1:	b	1b
	nop
	.end	__start
	.size	__start, .-__start

	.globl	target_syscall
	.type	target_syscall, @function
	.ent	target_syscall
target_syscall:
	move	$v0, $a0
	move	$a0, $a1
	move	$a1, $a2
	move	$a2, $a3
	lw	$a3, 16($sp)
	lw	$t0, 20($sp)
	sw	$t0, 16($sp)
	lw	$t0, 24($sp)
	sw	$t0, 20($sp)
	syscall
	beqz	$a3, 1f
	nop
	subu	$v0, $zero, $v0
1:	jr	$ra
	nop
	.end	target_syscall
	.size	target_syscall, .-target_syscall

	.set	reorder
	.section .note.GNU-stack, "", @progbits
