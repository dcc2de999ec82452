// A loop of known length for checking the instruction counter: no C library,
// no loader. The count N comes in as the first byte of argv[1] minus '0'
// times 100000 (so "1" -> 100000 iterations), read without calls.
// Executed: 7 instructions before the loop, 2 per iteration, 3 for exit.
// _start is typed and sized: qemu names only code inside a sized function
// symbol, which the profile check relies on.
    .text
    .global _start
    .type _start, %function
_start:
    ldr x1, [sp, #16]        // argv[1]
    ldrb w1, [x1]
    sub w1, w1, #48
    movz w2, #0x86a0         // 100000 = 0x186a0
    movk w2, #0x1, lsl #16
    mul w0, w1, w2
    nop
1:  subs w0, w0, #1
    b.ne 1b
    mov x0, #0
    mov x8, #93              // exit
    svc #0
    .size _start, . - _start
