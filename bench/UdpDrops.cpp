/*
 * sample() reads each row of the namespace's UDP tables. A row goes into m_ours when its inode is
 * one of this process's socket descriptors, and into m_others otherwise. Each map keeps, per
 * inode, the largest drops count seen. ours() and others() sum those maps.
 */
#include "UdpDrops.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The inodes of this process's sockets.
std::set<ino_t> ownSockets() {
    std::set<ino_t> inodes;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        return inodes;
    }
    // Entries that are not sockets, including "." and "..", fail readlink or the sscanf pattern
    // and are skipped.
    while (const dirent* entry = readdir(fds)) {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[64];
        // One byte is held back for the terminator, which readlink does not write.
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (length > 0) {
            target[length] = '\0';
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) {
                inodes.insert(ino_t(inode));
            }
        }
    }
    closedir(fds);
    return inodes;
}

}  // namespace

void UdpDrops::sample() {
    const std::set<ino_t> own = ownSockets();
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // the heading
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) {
                words.push_back(word);
            }
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
            if (words.size() < 13) {
                continue;
            }
            const ino_t inode = ino_t(std::stoul(words[9]));
            const uint64_t drops = std::stoull(words.back());
            // Keeping the maximum instead of adding means repeated samples are not counted twice:
            // samples of 3 then 5 leave 5, not 8.
            uint64_t& kept = (own.count(inode) ? m_ours : m_others)[inode];
            kept = std::max(kept, drops);
        }
    }
}

uint64_t UdpDrops::sum(const std::map<ino_t, uint64_t>& drops) {
    uint64_t total = 0;
    for (const auto& socket : drops) {
        total += socket.second;
    }
    return total;
}
