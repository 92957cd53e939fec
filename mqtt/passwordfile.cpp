// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/passwordfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace sub {

std::optional<std::string> readPasswordFile(const std::filesystem::path& file, std::string& error)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        error = "cannot read the password file " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the password file " + file.string() + " is not a file";
        return std::nullopt;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the password file " + file.string() + " is open to others (mode " + mode +
                "): make it readable by its owner only (chmod 600)";
        return std::nullopt;
    }
    std::ifstream in(file);
    std::string password;
    if (!in || (!std::getline(in, password) && !in.eof())) {
        error = "cannot read the password file " + file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (password.ends_with('\r')) password.pop_back();
    return password;
}

} // namespace sub
