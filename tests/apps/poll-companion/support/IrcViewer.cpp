/*
 * Runs one IRC client on an Asio loop: Go connects and sends NICK, USER and JOIN, and Read watches
 * for the server's echo of its own JOIN, then sends what Say stored and, after Confirm, a PING
 * whose PONG marks everything as taken. Each connection attempt gets a number from attempts_, and
 * every callback carries its attempt and returns once a newer one has started, so an abandoned
 * socket's handlers never touch the current queue or buffer. Writes are queued so only one
 * async_write is in flight. Callbacks hold shared_from_this, so the viewer must be owned by a
 * shared_ptr.
 */
#include "IrcViewer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

IrcViewer::IrcViewer(asio::io_context& loop, std::string nick, std::string channel)
    : loop_(loop), socket_(loop), retry_(loop), nick_(std::move(nick)), channel_(std::move(channel)) {}

void IrcViewer::Go(std::uint16_t port, bool retryUntilConfirmed) {
    port_ = port;
    retryUntilConfirmed_ = retryUntilConfirmed;
    // The count goes up before the test, so the 51st call and all later calls do nothing.
    if (stopped_ || ++attempts_ > 50) {
        return;
    }
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Each attempt starts with a new socket and a cleared queue and join state; said_ and
    // confirming_ carry over, so they are sent again after the new join.
    socket_ = tcp::socket(loop_);
    pending_.clear();
    seen_.clear();
    joined_ = false;
    const int attempt = attempts_;
    socket_.async_connect({asio::ip::make_address_v4("127.0.0.1"), port_}, [self = shared_from_this(), attempt](auto error) {
        if (attempt != self->attempts_) {
            return;
        }
        if (error) {
            self->Retry(attempt);
            return;
        }
        self->Write("NICK " + self->nick_ + "\r\nUSER " + self->nick_ + " 0 * :viewer\r\nJOIN " + self->channel_ + "\r\n");
        self->Read();
    });
    // A connection the server has not taken up in time (its queue of new ones was full) is made again.
    retry_.expires_after(std::chrono::seconds(5));
    retry_.async_wait([self = shared_from_this(), attempt](auto error) {
        if (!error && !self->joined_ && attempt == self->attempts_) {
            ++self->retries_;
            self->Go(self->port_, self->retryUntilConfirmed_);
        }
    });
}

void IrcViewer::Retry(int attempt) {
    // With retryUntilConfirmed, a lost connection is retried even after joining until the PONG
    // arrives; otherwise only before the join.
    const bool wanted = retryUntilConfirmed_ ? !confirmed_ : !joined_;
    if (stopped_ || !wanted || attempt != attempts_) {
        return;
    }
    ++retries_;
    // The delay grows by 20 ms per attempt, so after the 10th attempt the wait is 300 ms.
    retry_.expires_after(std::chrono::milliseconds(100 + attempts_ * 20));
    retry_.async_wait([self = shared_from_this()](auto error) {
        if (!error) {
            self->Go(self->port_, self->retryUntilConfirmed_);
        }
    });
}

void IrcViewer::Say(const std::string& lines) {
    said_ += lines;
    // Before the join, lines are only stored; on joining, all of said_ is written in one go.
    if (joined_) {
        Write(lines);
    }
}

void IrcViewer::Confirm() {
    confirming_ = true;
    if (joined_) {
        Write("PING :said-" + nick_ + "\r\n");
    }
}

void IrcViewer::Stop() {
    stopped_ = true;
    retry_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void IrcViewer::Write(std::string text) {
    pending_.push_back(std::move(text));
    // Only a write into an empty queue starts sending; WriteNext chains the rest, so the front
    // string stays alive until its write completes.
    if (pending_.size() == 1) {
        WriteNext();
    }
}

void IrcViewer::WriteNext() {
    asio::async_write(socket_, asio::buffer(pending_.front()), [self = shared_from_this(), attempt = attempts_](auto error, std::size_t) {
        if (attempt != self->attempts_) {
            return; // of a connection given up: its queue is gone
        }
        self->pending_.pop_front();
        if (!error && !self->pending_.empty()) {
            self->WriteNext();
        }
    });
}

void IrcViewer::Read() {
    socket_.async_read_some(asio::buffer(sink_), [self = shared_from_this(), attempt = attempts_](auto error, std::size_t n) {
        if (attempt != self->attempts_) {
            return;
        }
        if (error) {
            // Aborted operations come from closing the socket, for example in Stop, and must not
            // bring on a retry.
            if (error != asio::error::operation_aborted) {
                self->Retry(attempt);
            }
            return;
        }
        const std::string_view data(self->sink_, n);
        if (!self->joined_) {
            self->seen_.append(data);
            // seen_ builds up across reads because the prefix and " JOIN " can arrive in separate
            // chunks, as in ":bob!u@h JOIN #poll".
            if (self->seen_.find(":" + self->nick_ + "!") != std::string::npos &&
                self->seen_.find(" JOIN ") != std::string::npos) {
                self->joined_ = true;
                self->seen_.clear();
                self->retry_.cancel();
                if (!self->said_.empty()) {
                    self->Write(self->said_);
                }
                if (self->confirming_) {
                    self->Write("PING :said-" + self->nick_ + "\r\n");
                }
                if (self->onJoined) {
                    self->onJoined();
                }
            }
        } else {
            if (self->confirming_ && !self->confirmed_) {
                self->seen_.append(data);
                if (self->seen_.find("said-" + self->nick_) != std::string::npos &&
                    self->seen_.find("PONG") != std::string::npos) {
                    self->confirmed_ = true;
                    self->seen_.clear();
                }
                // Trimming keeps the last 4096 bytes, so a "said-" reply split across reads can
                // still be found.
                if (self->seen_.size() > 65536) {
                    self->seen_.erase(0, self->seen_.size() - 4096);
                }
            }
            if (self->onRelayed) {
                self->onRelayed(data);
            }
        }
        // Reading is restarted after every chunk so the server never drops the viewer for a full
        // send queue.
        self->Read();
    });
}
