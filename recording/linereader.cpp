// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/linereader.h"

#include <cstring>

namespace sub {

// Cuts a byte source into lines through one fixed buffer, in which pos_ to end_ is what has not
// been taken yet. next() and skipRestOfLine() call fill() only when that range is empty, since it
// overwrites the buffer from its start. A read of 0 bytes sets atEnd_, and the source is not asked
// again.
bool LineReader::fill()
{
    std::string why;
    const auto n = source_->read(buffer_, why);
    if (!n) {
        error_ = why;
        return false;
    }
    pos_ = 0;
    end_ = *n;
    atEnd_ = *n == 0;
    return true;
}

LineReader::Outcome LineReader::next()
{
    line_.clear();
    for (;;) {
        if (pos_ == end_) {
            // A last line without a newline still counts; after a final newline line_ is empty, so
            // no extra line appears.
            if (atEnd_) return line_.empty() ? Outcome::End : (++number_, Outcome::Line);
            if (!fill()) return Outcome::Failed;
            continue;
        }
        const char* from = buffer_.data() + pos_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - from) : end_ - pos_;
        // With longest_ 8192, 5000 bytes held and 4000 to take, 3192 are kept. pos_ stops at the
        // rest, which next() would return as a new line unless skipRestOfLine() runs first.
        if (line_.size() + take > longest_) {
            const std::size_t kept = longest_ - line_.size();
            line_.append(from, kept);
            pos_ += kept;
            ++number_;
            return Outcome::TooLong;
        }
        line_.append(from, take);
        pos_ += take;
        if (newline) {
            ++pos_;
            ++number_;
            return Outcome::Line;
        }
    }
}

bool LineReader::skipRestOfLine(std::size_t& length)
{
    // next() has already counted this line and kept its first bytes, so number_ and line_ stay as
    // they are; the newline is not part of the length.
    length = line_.size();
    for (;;) {
        if (pos_ == end_) {
            if (atEnd_) return true;
            if (!fill()) return false;
            continue;
        }
        const char* from = buffer_.data() + pos_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - from) : end_ - pos_;
        length += take;
        pos_ += take + (newline ? 1 : 0);
        if (newline) return true;
    }
}

} // namespace sub
