// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// What this process writes on stderr while the capture lives.
class StderrCapture {
public:
    StderrCapture()
    {
        // Text buffered before the capture is pushed to the old stderr first, so that it does not
        // land in the file.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrCapture()
    {
        // Flushed while descriptor 2 still leads to the file; after the dup2 the rest would reach
        // the restored stderr.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::remove(path_.c_str());
    }
    std::string text() const
    {
        std::fflush(stderr);
        // Opened anew on each call, so the text is everything since the capture began, not just
        // what is new.
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::size_t count(const std::string& what) const
    {
        const std::string all = text();
        std::size_t n = 0;
        // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
        return n;
    }

private:
    std::string path_ = "/tmp/subconsole-stderr-" + std::to_string(::getpid());
    int saved_ = -1;
};
