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
 * which counts per guest thread through a callback per block (about 40 %
 * slower, exact with any number of threads running at once, see
 * ../selftest/threads.c) and adds " vcpu0=<n> vcpu1=<n> ..." to the line;
 * vcpu0 is the program's first (main) thread. qemu hands a thread's index to
 * the next thread once it has exited, so a reused index sums its threads.
 *
 * The option profile=on adds, after that line, one line per function of the
 * guest executable, most instructions first:
 *
 *   icount-symbol <instructions> <mangled name>
 *
 * A block counts for the function holding its first instruction; code
 * outside the executable's symbol table (shared libraries such as libm, code
 * of a dlopen()ed module) counts as "(no-symbol)". Its adds are inline and
 * not atomic, so it is meant for single-threaded cases.
 *
 * The option addresses=on adds one line per translated block address that
 * ran, for mapping onto the symbols of a module the program loaded itself:
 *
 *   icount-address 0x<guest address> <instructions>
 *
 * Same caveat: inline, not atomic, for single-threaded work.
 *
 * The option marks=on (with threads=on) adds, in execution order, one line
 * per call of the guest executable's function icount_mark made by the main
 * thread, with that thread's count when the call began:
 *
 *   icount-mark <instructions of vcpu0 so far>
 *
 * so a program that calls icount_mark() around a piece of work gets the
 * exact count of each piece (plus the fixed cost of one mark call).
 *
 * A block that leaves early (a faulting load, a signal) is still counted
 * whole; the benchmarks fault nowhere. */
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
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

/* profile=on: counters per symbol name, in an open-addressing table filled
 * at translation time (under the mutex) and read at exit. */
enum { kSymbolSlots = 1 << 15 };
struct SymbolCount {
    const char *name; /* NULL: free slot */
    uint64_t count;
};
static int profile;
static struct SymbolCount *symbols;
static size_t symbolsUsed;
static pthread_mutex_t symbolsLock = PTHREAD_MUTEX_INITIALIZER;
static const char kNoSymbol[] = "(no-symbol)";
static const char kTableFull[] = "(table-full)";

/* marks=on: vcpu0's count at each call of icount_mark, in order. Only the
 * main thread appends, so the array needs no lock. */
static const char kMarkSymbol[] = "icount_mark";
static int marks;
static uint64_t *markCounts;
static size_t markCount;
static size_t markCapacity;
static int marksLost;

static uint64_t *symbolCounter(const char *name)
{
    if (name == NULL || name[0] == '\0')
        name = kNoSymbol;
    uint64_t h = 1469598103934665603ull; /* FNV-1a */
    for (const char *c = name; *c; ++c)
        h = (h ^ (unsigned char)*c) * 1099511628211ull;
    size_t i = (size_t)h & (kSymbolSlots - 1);
    pthread_mutex_lock(&symbolsLock);
    for (;;) {
        struct SymbolCount *slot = &symbols[i];
        if (slot->name == NULL) {
            /* Keep one slot in four free so that probes stay short and the
             * spill-over slot can always be made. */
            if (symbolsUsed >= kSymbolSlots - kSymbolSlots / 4 && name != kTableFull) {
                pthread_mutex_unlock(&symbolsLock);
                return symbolCounter(kTableFull);
            }
            slot->name = name;
            ++symbolsUsed;
        }
        if (slot->name == name || strcmp(slot->name, name) == 0) {
            pthread_mutex_unlock(&symbolsLock);
            return &slot->count;
        }
        i = (i + 1) & (kSymbolSlots - 1);
    }
}

/* addresses=on: counters per block start address, same scheme. */
enum { kAddressSlots = 1 << 18 };
struct AddressCount {
    uint64_t address; /* 0: free slot */
    uint64_t count;
};
static int byAddress;
static struct AddressCount *addresses;
static size_t addressesUsed;
static uint64_t addressOverflow;

static uint64_t *addressCounter(uint64_t address)
{
    if (address == 0)
        return &addressOverflow;
    size_t i = (size_t)((address * 0x9E3779B97F4A7C15ull) >> 46) & (kAddressSlots - 1);
    pthread_mutex_lock(&symbolsLock);
    for (;;) {
        struct AddressCount *slot = &addresses[i];
        if (slot->address == 0) {
            if (addressesUsed >= kAddressSlots - kAddressSlots / 4) {
                pthread_mutex_unlock(&symbolsLock);
                return &addressOverflow;
            }
            slot->address = address;
            ++addressesUsed;
        }
        if (slot->address == address) {
            pthread_mutex_unlock(&symbolsLock);
            return &slot->count;
        }
        i = (i + 1) & (kAddressSlots - 1);
    }
}

static void printAddresses(void)
{
    char line[64];
    for (size_t i = 0; i < kAddressSlots; ++i) {
        if (addresses[i].count == 0)
            continue;
        snprintf(line, sizeof line, "icount-address 0x%" PRIx64 " %" PRIu64 "\n", addresses[i].address,
                 addresses[i].count);
        qemu_plugin_outs(line);
    }
    if (addressOverflow != 0) {
        snprintf(line, sizeof line, "icount-address unplaced %" PRIu64 "\n", addressOverflow);
        qemu_plugin_outs(line);
    }
}

static int bySymbolCount(const void *a, const void *b)
{
    const struct SymbolCount *x = a, *y = b;
    if (x->count != y->count)
        return x->count < y->count ? 1 : -1;
    return strcmp(x->name, y->name);
}

static void printProfile(void)
{
    size_t n = 0;
    for (size_t i = 0; i < kSymbolSlots; ++i)
        if (symbols[i].name != NULL && symbols[i].count > 0)
            symbols[n++] = symbols[i];
    qsort(symbols, n, sizeof *symbols, bySymbolCount);
    for (size_t i = 0; i < n; ++i) {
        char line[1024];
        snprintf(line, sizeof line, "icount-symbol %" PRIu64 " %s\n", symbols[i].count, symbols[i].name);
        qemu_plugin_outs(line);
    }
}

static void onBlockExec(unsigned int vcpu, void *userdata)
{
    const uint64_t n = (uint64_t)(uintptr_t)userdata;
    if (vcpu < kMaxVcpus)
        perVcpu[vcpu] += n;
    else
        __atomic_add_fetch(&overflow, n, __ATOMIC_RELAXED);
}

static void onMark(unsigned int vcpu, void *userdata)
{
    (void)userdata;
    if (vcpu != 0)
        return;
    if (markCount == markCapacity) {
        const size_t capacity = markCapacity ? 2 * markCapacity : 4096;
        uint64_t *grown = realloc(markCounts, capacity * sizeof *grown);
        if (grown == NULL) {
            marksLost = 1;
            return;
        }
        markCounts = grown;
        markCapacity = capacity;
    }
    markCounts[markCount++] = perVcpu[0];
}

static void printMarks(void)
{
    char line[64];
    for (size_t i = 0; i < markCount; ++i) {
        snprintf(line, sizeof line, "icount-mark %" PRIu64 "\n", markCounts[i]);
        qemu_plugin_outs(line);
    }
    if (marksLost)
        qemu_plugin_outs("icount-mark lost\n");
}

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    /* Before the block's own count, so a mark sees the count up to its call. */
    if (marks && n > 0) {
        const char *name = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
        if (name != NULL && strcmp(name, kMarkSymbol) == 0)
            qemu_plugin_register_vcpu_tb_exec_cb(tb, onMark, QEMU_PLUGIN_CB_NO_REGS, NULL);
    }
    if (profile) {
        const char *name = n > 0 ? qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0)) : NULL;
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, symbolCounter(name), (uint64_t)n);
    }
    if (byAddress)
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                                 addressCounter(qemu_plugin_tb_vaddr(tb)), (uint64_t)n);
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
        /* vcpus counts threads started; indices are reused, so list the
         * slots that counted anything (vcpu0 always). */
        for (unsigned int i = 0; i < kMaxVcpus && used < sizeof line; ++i)
            if (i == 0 || perVcpu[i] != 0)
                used += (size_t)snprintf(line + used, sizeof line - used, " vcpu%u=%" PRIu64, i, perVcpu[i]);
        if (overflow != 0 && used < sizeof line)
            used += (size_t)snprintf(line + used, sizeof line - used, " others=%" PRIu64, overflow);
    } else {
        used = (size_t)snprintf(line, sizeof line, "icount insns=%" PRIu64 " vcpus=%u", executed, vcpus);
    }
    if (used < sizeof line - 1)
        strcat(line, "\n");
    qemu_plugin_outs(line);
    if (profile)
        printProfile();
    if (byAddress)
        printAddresses();
    if (marks)
        printMarks();
}

ICOUNT_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "threads=on") == 0) {
            perThread = 1;
        } else if (strcmp(argv[i], "threads=off") == 0) {
            perThread = 0;
        } else if (strcmp(argv[i], "profile=on") == 0) {
            profile = 1;
        } else if (strcmp(argv[i], "profile=off") == 0) {
            profile = 0;
        } else if (strcmp(argv[i], "addresses=on") == 0) {
            byAddress = 1;
        } else if (strcmp(argv[i], "addresses=off") == 0) {
            byAddress = 0;
        } else if (strcmp(argv[i], "marks=on") == 0) {
            marks = 1;
        } else if (strcmp(argv[i], "marks=off") == 0) {
            marks = 0;
        } else {
            qemu_plugin_outs("icount: unknown option (threads=, profile=, addresses=, marks=on|off)\n");
            return -1;
        }
    }
    if (marks && !perThread) {
        qemu_plugin_outs("icount: marks=on needs threads=on\n");
        return -1;
    }
    if (byAddress) {
        addresses = calloc(kAddressSlots, sizeof *addresses);
        if (addresses == NULL) {
            qemu_plugin_outs("icount: out of memory for the address counts\n");
            return -1;
        }
    }
    if (profile) {
        symbols = calloc(kSymbolSlots, sizeof *symbols);
        if (symbols == NULL) {
            qemu_plugin_outs("icount: out of memory for the profile\n");
            return -1;
        }
    }
    qemu_plugin_register_vcpu_init_cb(id, onVcpuInit);
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
