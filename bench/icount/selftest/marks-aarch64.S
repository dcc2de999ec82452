// The marks check of the instruction counter: icount_mark is called before
// and after a loop of 2 x 100000 instructions, so the two marks must differ
// by the loop plus the instructions between them: the call's own `ret`, the
// three set-up instructions and the second `bl`, 200005 in all.
    .text
    .global icount_mark
    .type icount_mark, %function
icount_mark:
    ret
    .size icount_mark, . - icount_mark

    .global _start
    .type _start, %function
_start:
    bl icount_mark
    movz w0, #0x86a0         // 100000 = 0x186a0
    movk w0, #0x1, lsl #16
    nop
1:  subs w0, w0, #1
    b.ne 1b
    bl icount_mark
    mov x0, #0
    mov x8, #93              // exit
    svc #0
    .size _start, . - _start
