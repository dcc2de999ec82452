@ The same loop as loop-aarch64.S for 32-bit ARM (A32 encoding):
@ 7 instructions before the loop, 2 per iteration, 3 for exit.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r1, [sp, #8]          @ argv[1]
    ldrb r1, [r1]
    sub r1, r1, #48
    movw r2, #0x86a0          @ 100000 = 0x186a0
    movt r2, #0x1
    mul r0, r1, r2
    nop
1:  subs r0, r0, #1
    bne 1b
    mov r0, #0
    mov r7, #1                @ exit
    svc #0
    .size _start, . - _start
