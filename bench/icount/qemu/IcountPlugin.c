/* icount: a qemu-user TCG plug-in that counts the guest instructions a
 * program executes, exactly and deterministically, and prints one line at
 * exit through qemu's log (run qemu with -d plugin, and -D <file> to keep the
 * line apart from the program's own output):
 *
 *   icount insns=<executed guest instructions> vcpus=<guest threads seen>
 *
 * By default each translated block adds its instruction count to one 64-bit
 * counter with an inline add, which costs no helper call. That add is not
 * atomic: if two guest threads run at the same moment, counts can be lost.
 * Hence the vCPU count in the line, and the option
 *
 *   -plugin libicount.so,threads=on
 *
 * which counts per guest thread through a callback per block (slower, exact
 * with any number of threads) and adds " vcpu0=<n> vcpu1=<n> ..." to the
 * line; vcpu0 is the program's first (main) thread.
 *
 * A block that leaves early (a faulting load, a signal) is still counted
 * whole; the benchmarks fault nowhere. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "QemuPluginApi.h"

ICOUNT_EXPORT int qemu_plugin_version = ICOUNT_PLUGIN_API_VERSION;

enum { kMaxVcpus = 16 };

static uint64_t executed;
static unsigned int vcpusSeen;
static int perThread;
/* threads=on: each slot is written only by its own guest thread; threads
 * past the last slot share the atomic overflow counter. */
static uint64_t perVcpu[kMaxVcpus];
static uint64_t overflow;

static void onBlockExec(unsigned int vcpu, void *userdata)
{
    const uint64_t n = (uint64_t)(uintptr_t)userdata;
    if (vcpu < kMaxVcpus)
        perVcpu[vcpu] += n;
    else
        __atomic_add_fetch(&overflow, n, __ATOMIC_RELAXED);
}

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (perThread)
        qemu_plugin_register_vcpu_tb_exec_cb(tb, onBlockExec, QEMU_PLUGIN_CB_NO_REGS, (void *)(uintptr_t)n);
    else
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, (uint64_t)n);
}

/* Called once per guest thread, before it runs. */
static void onVcpuInit(qemu_plugin_id_t id, unsigned int vcpu)
{
    (void)id;
    (void)vcpu;
    __atomic_add_fetch(&vcpusSeen, 1u, __ATOMIC_RELAXED);
}

static void onExit(qemu_plugin_id_t id, void *userdata)
{
    (void)id;
    (void)userdata;
    char line[64 + 32 * (kMaxVcpus + 1)];
    const unsigned int vcpus = __atomic_load_n(&vcpusSeen, __ATOMIC_RELAXED);
    size_t used;
    if (perThread) {
        uint64_t total = __atomic_load_n(&overflow, __ATOMIC_RELAXED);
        for (int i = 0; i < kMaxVcpus; ++i)
            total += perVcpu[i];
        used = (size_t)snprintf(line, sizeof line, "icount insns=%" PRIu64 " vcpus=%u", total, vcpus);
        for (unsigned int i = 0; i < vcpus && i < kMaxVcpus && used < sizeof line; ++i)
            used += (size_t)snprintf(line + used, sizeof line - used, " vcpu%u=%" PRIu64, i, perVcpu[i]);
        if (vcpus > kMaxVcpus && used < sizeof line)
            used += (size_t)snprintf(line + used, sizeof line - used, " others=%" PRIu64, overflow);
    } else {
        used = (size_t)snprintf(line, sizeof line, "icount insns=%" PRIu64 " vcpus=%u", executed, vcpus);
    }
    if (used < sizeof line - 1)
        strcat(line, "\n");
    qemu_plugin_outs(line);
}

ICOUNT_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "threads=on") == 0) {
            perThread = 1;
        } else if (strcmp(argv[i], "threads=off") == 0) {
            perThread = 0;
        } else {
            qemu_plugin_outs("icount: unknown option (only threads=on|off)\n");
            return -1;
        }
    }
    qemu_plugin_register_vcpu_init_cb(id, onVcpuInit);
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
