#pragma once
// The programs that search send a broadcast and a multicast; they must never do so from the
// machine's own network namespace, where the packets would leave it. lan.sh names its PC
// namespace in LAN_NETNS; we search only when we really are inside that namespace.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

inline bool inTestNetworkNamespace() {
    const char* name = std::getenv("LAN_NETNS");
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr)
        return false;
    struct stat own {};
    struct stat lan {};
    const std::string path = std::string("/run/netns/") + name;
    if (::stat("/proc/self/ns/net", &own) != 0 || ::stat(path.c_str(), &lan) != 0)
        return false;
    return own.st_dev == lan.st_dev && own.st_ino == lan.st_ino;
}
