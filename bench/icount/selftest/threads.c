/* Two guest threads looping at the same time, for checking the counter's
 * per-thread mode under real concurrency. The second thread (vcpu1) runs
 * argv[1] x 100000 iterations of a two-instruction loop and leaves with a
 * raw exit system call; it calls nothing through the PLT, whose lazy binding
 * would make its count depend on what the main thread had bound already. So
 * its count grows by exactly 200000 per unit of argv[1], whatever the main
 * thread does meanwhile (it loops twice as long, then joins). */
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

static long iterations;

static inline void spin(long n)
{
#if defined(__aarch64__)
    __asm__ volatile("1: subs %0, %0, #1\n\tb.ne 1b" : "+r"(n) : : "cc");
#else
    __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(n) : : "cc");
#endif
}

static void *second(void *unused)
{
    (void)unused;
    spin(iterations);
    /* exit(0) of this thread only; the kernel (here qemu) clears the thread
     * id and wakes the joiner. */
#if defined(__aarch64__)
    register long x0 __asm__("x0") = 0;
    register long x8 __asm__("x8") = 93;
    __asm__ volatile("svc #0" : : "r"(x0), "r"(x8) : "memory");
#else
    register long r0 __asm__("r0") = 0;
    register long r7 __asm__("r7") = 1;
    __asm__ volatile("svc #0" : : "r"(r0), "r"(r7) : "memory");
#endif
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    iterations = (argv[1][0] - '0') * 100000L;
    pthread_t thread;
    if (pthread_create(&thread, NULL, second, NULL) != 0)
        return 1;
    spin(2 * iterations);
    pthread_join(thread, NULL);
    _exit(0);
}
