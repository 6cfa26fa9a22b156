// Whether the engine's kernel programs (the connect tracer, the program gate)
// must load here: a build that has them, run as root on a kernel that
// describes its own types (BTF). Where they must, a load that fails is a
// fault the test reports; elsewhere the test has nothing to try.
#pragma once

#include <unistd.h>

inline bool KernelProgramsExpected() {
#ifdef VESK_KERNEL_PROGRAMS_BUILT
    return geteuid() == 0 && access("/sys/kernel/btf/vmlinux", R_OK) == 0;
#else
    return false;
#endif
}
