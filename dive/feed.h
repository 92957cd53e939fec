// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sub {

// What a replay reads in order, a capture's reads or its log's entries, as it becomes ready.
template <typename Item>
class Feed {
public:
    enum class Next { Read, NotYet, End };
    virtual ~Feed() = default;
    // The next item into `item`; NotYet when it has not been read from the file yet.
    virtual Next next(Item& item) = 0;
    // After End: why the file ended early (its first damaged line), or empty.
    virtual std::string error() const = 0;
};

// Straight from its reader (anything with next() giving an optional item, and error()), for
// tests and tools that may wait on the file.
template <typename Item, typename Reader>
class DirectFeed : public Feed<Item> {
public:
    explicit DirectFeed(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
    typename Feed<Item>::Next next(Item& item) override
    {
        auto got = reader_->next();
        if (!got) return Feed<Item>::Next::End;
        item = std::move(*got);
        return Feed<Item>::Next::Read;
    }
    std::string error() const override { return reader_->error(); }

private:
    std::unique_ptr<Reader> reader_;
};

// A file that could not be opened: it ends at once, saying why.
template <typename Item>
class FailedFeed final : public Feed<Item> {
public:
    explicit FailedFeed(std::string error) : error_(std::move(error)) {}
    typename Feed<Item>::Next next(Item&) override { return Feed<Item>::Next::End; }
    std::string error() const override { return error_; }

private:
    std::string error_;
};

// The file read on a thread of its own, a bounded number of items (and of bytes) ahead, so
// that a slow or stalled disk delays the replay but never the console's event procedures, and
// a file of any size costs no more memory than that.
template <typename Item, typename Reader>
class ThreadedFeed : public Feed<Item> {
public:
    // How many bytes an item takes, for the bound.
    using Size = std::function<std::size_t(const Item&)>;

    ThreadedFeed(std::unique_ptr<Reader> reader, std::size_t mostItems, std::size_t mostBytes, Size size)
        : reader_(std::move(reader)), mostItems_(mostItems), mostBytes_(mostBytes), size_(std::move(size)),
          thread_([this] { readAhead(); })
    {
    }
    ~ThreadedFeed() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        thread_.join();
    }

    typename Feed<Item>::Next next(Item& item) override
    {
        std::lock_guard lock(mutex_);
        if (ahead_.empty()) return finished_ ? Feed<Item>::Next::End : Feed<Item>::Next::NotYet;
        item = std::move(ahead_.front());
        ahead_.pop_front();
        bytes_ -= size_(item);
        room_.notify_one();
        return Feed<Item>::Next::Read;
    }
    std::string error() const override
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void readAhead()
    {
        for (;;) {
            std::optional<Item> item = reader_->next();
            std::unique_lock lock(mutex_);
            if (!item) {
                finished_ = true;
                error_ = reader_->error();
                return;
            }
            // An item larger than the bound alone still goes, once the queue is empty.
            room_.wait(lock, [this] { return stopping_ || ahead_.empty() || (ahead_.size() < mostItems_ && bytes_ < mostBytes_); });
            if (stopping_) return;
            bytes_ += size_(*item);
            ahead_.push_back(std::move(*item));
        }
    }

    std::unique_ptr<Reader> reader_;
    const std::size_t mostItems_, mostBytes_;
    const Size size_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Item> ahead_;
    std::size_t bytes_ = 0;
    bool finished_ = false, stopping_ = false;
    std::string error_;
    std::thread thread_; // last: it starts reading at once
};

} // namespace sub
