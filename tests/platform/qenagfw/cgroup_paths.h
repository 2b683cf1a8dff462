// Where the tests find the cgroup2 hierarchy and this process's cgroup in
// it, from /proc/self/mountinfo and /proc/self/cgroup.
#ifndef QEN_TEST_QENAGFW_CGROUP_PATHS_H
#define QEN_TEST_QENAGFW_CGROUP_PATHS_H

#include <stddef.h>

#include <sstream>
#include <string>

#include "text_file.h"

// The longest /proc/self/mountinfo and /proc/self/cgroup read.
inline constexpr size_t kProcTextMax = 1 << 20;

// Where the cgroup2 hierarchy is mounted (the first cgroup2 mount of its
// root that /proc/self/mountinfo shows); "" when none is.
inline std::string cgroup2_mount()
{
    std::istringstream mounts(read_file("/proc/self/mountinfo", kProcTextMax));
    for (std::string line; std::getline(mounts, line);) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point && root == "/")
            return point;
    }
    return "";
}

// This process's cgroup in the cgroup2 hierarchy ("/" for its root), from
// the "0::" line of /proc/self/cgroup; "" when it has none.
inline std::string own_cgroup()
{
    std::istringstream cgroups(read_file("/proc/self/cgroup", kProcTextMax));
    for (std::string line; std::getline(cgroups, line);)
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    return "";
}

// The folder of this process's cgroup; "" when there is no hierarchy, or
// no cgroup of this process in it.
inline std::string own_cgroup_folder()
{
    const std::string mount = cgroup2_mount();
    const std::string own = own_cgroup();
    if (mount.empty() || own.rfind('/', 0) != 0)
        return "";
    return mount + (own == "/" ? "" : own);
}

#endif
