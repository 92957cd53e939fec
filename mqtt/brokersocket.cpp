// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/brokersocket.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace sub {
namespace {

// Carries bytes between the console and an MQTT broker over a non-blocking TCP socket, optionally
// wrapped in TLS. A connection resolves the host, tries its addresses in turn and, given a trust,
// shakes hands, with waitFor() turning unfinished steps into waits that a deadline or the
// interrupt can end. After that write() queues into out_ and flush() sends what the socket takes,
// while the caller polls fd() and calls again as wantsWrite() asks. The first failure of a
// connection is kept as text in failure_ until the next connect(). shutdown() delivers what is
// queued before it closes; close() drops it.
bool isAddress(const std::string& host)
{
    in6_addr ignored{};
    return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
}

// Takes the oldest entry of OpenSSL's per-thread error queue and empties the rest, so that a later
// call is not blamed for it. With an empty queue errno decides, so this must run before another
// system call changes it.
std::string openSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return errno != 0 ? std::strerror(errno) : "the broker hung up";
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : "error " + std::to_string(e);
}

// Why the handshake failed, as the operator can act on it.
std::string handshakeFailure(SSL* ssl, const std::string& host)
{
    // The verdict on the certificate comes first, since a rejected certificate otherwise shows up
    // only as a general handshake error. X509_V_OK means the certificate was not what failed, so
    // the reason is taken from the error queue instead.
    const long verdict = SSL_get_verify_result(ssl);
    const std::string detail = X509_verify_cert_error_string(verdict);
    switch (verdict) {
    case X509_V_OK: return "the TLS handshake failed: " + openSslError();
    case X509_V_ERR_CERT_HAS_EXPIRED: return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "the broker's certificate is not valid yet (is this machine's clock right?)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "the broker's certificate is not for " + host;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return "the broker's certificate is not trusted (" + detail + "; --mqtt-ca names the CA to trust)";
    default: return "the broker's certificate was not accepted: " + detail;
    }
}

} // namespace

std::optional<TlsTrust> TlsTrust::load(const std::string& caFile, std::string& error)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        error = "TLS could not be set up: " + openSslError();
        return std::nullopt;
    }
    // From here `trust` owns the context, and the early returns below free it through the
    // destructor.
    TlsTrust trust(context);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Without SSL_VERIFY_PEER a client completes the handshake even when the certificate does not
    // verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Partial writes let flush() remove what was sent and keep the rest. The moving buffer is
    // needed because out_ may reallocate, when write() appends, between an SSL_write that could
    // not finish and its retry; by default OpenSSL rejects a retry from another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (caFile.empty()) {
        SSL_CTX_set_default_verify_paths(context);
        return trust;
    }
    struct stat st {};
    if (::stat(caFile.c_str(), &st) != 0) {
        error = "cannot read the CA file " + caFile + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A directory can be opened for reading and would then seem to hold no certificate, and
    // opening a FIFO could block; both are turned away here with a clearer reason.
    if (!S_ISREG(st.st_mode)) {
        error = "the CA file " + caFile + " is not a file";
        return std::nullopt;
    }
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(caFile.c_str(), "r"), BIO_free);
    if (!in) {
        error = "cannot read the CA file " + caFile + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int certificates = 0;
    // Reads a bundle one certificate at a time until no further one can be read. The store takes
    // its own reference, so ours is released in each round.
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate);
        X509_free(certificate);
        ++certificates;
    }
    ERR_clear_error(); // the end of the file reads as an error
    if (certificates == 0) {
        error = "the CA file " + caFile + " holds no PEM certificate";
        return std::nullopt;
    }
    return trust;
}

TlsTrust::~TlsTrust()
{
    if (context_) SSL_CTX_free(context_);
}

// The source is left with nullptr, so that its destructor does not free the context a second time.
TlsTrust::TlsTrust(TlsTrust&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

TlsTrust& TlsTrust::operator=(TlsTrust&& other) noexcept
{
    // The context held before goes to `other`, whose destructor frees it; a self-assignment
    // changes nothing.
    std::swap(context_, other.context_);
    return *this;
}

BrokerSocket::~BrokerSocket()
{
    close();
}

BrokerSocket::Waited BrokerSocket::waitFor(short events, TimePoint deadline, const Interrupt& interrupt)
{
    // The end of the console is looked at before the socket, so it wins when both are ready, and
    // readiness wins over a deadline that has just passed. A wake-up that does not mean the end
    // keeps waiting towards the same deadline. A wakeFd of -1, as in shutdown(), is ignored by
    // poll.
    for (;;) {
        pollfd fds[2] = {{fd_, events, 0}, {interrupt.wakeFd, POLLIN, 0}};
        if (clock_.pollUntil(fds, deadline) < 0) return Waited::Ready; // the next call on fd says what failed
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the wake-up; left unread, it would make the next poll return at once.
            [[maybe_unused]] const auto r = ::read(interrupt.wakeFd, &count, sizeof count);
            if (interrupt.ended && interrupt.ended()) return Waited::Ended;
        }
        if (fds[0].revents) return Waited::Ready;
        if (clock_.now() >= deadline) return Waited::TimedOut;
    }
}

std::vector<BrokerSocket::Address> BrokerSocket::systemResolver(const std::string& host, int port, std::string& problem)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        problem = "cannot find " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
        return {};
    }
    std::vector<Address> addresses;
    // The addresses are copied out because freeaddrinfo releases the list they stand in.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        Address address;
        std::memcpy(&address.storage, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address.storage));
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (addresses.empty()) problem = "cannot find " + host + ": no address";
    return addresses;
}

std::optional<std::string> BrokerSocket::connect(const std::string& host, int port, const TlsTrust* tls,
                                                 const Interrupt& interrupt)
{
    // A connection still open is dropped together with its unsent bytes, so that nothing queued
    // for the old one reaches the new one.
    close();
    failure_.clear();
    if (auto why = connectTcp(host, port, interrupt)) return why;
    if (tls) {
        if (auto why = handshake(host, *tls, interrupt)) {
            close();
            return why;
        }
    }
    return std::nullopt;
}

std::optional<std::string> BrokerSocket::connectTcp(const std::string& host, int port, const Interrupt& interrupt)
{
    std::string problem;
    const std::vector<Address> addresses = resolver_(host, port, problem);
    if (addresses.empty()) return problem;
    std::string why;
    // Each address gets its own kAddressWait: three silent ones take about 9 seconds, besides the
    // resolver's time. When the console ends the remaining ones are not tried.
    for (const Address& address : addresses) {
        const auto failed = connectTo(address, interrupt);
        if (!failed) return std::nullopt;
        if (interrupt.ended && interrupt.ended()) return failed;
        why = *failed;
    }
    if (addresses.size() == 1) return why;
    return "none of the " + std::to_string(addresses.size()) + " addresses of " + host + " answered (the last: " + why + ")";
}

std::optional<std::string> BrokerSocket::connectTo(const Address& address, const Interrupt& interrupt)
{
    const auto* a = reinterpret_cast<const sockaddr*>(&address.storage);
    fd_ = ::socket(a->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::string(std::strerror(errno));
    int error = ::connect(fd_, a, address.length) == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS and goes on in the background. The
    // socket turns writable on success and on failure alike, so the outcome is then fetched
    // through SO_ERROR into `error`.
    if (error == EINPROGRESS) {
        switch (waitFor(POLLOUT, clock_.now() + kAddressWait, interrupt)) {
        case Waited::Ended: close(); return "the console is ending";
        case Waited::TimedOut: close(); return "the connection timed out";
        case Waited::Ready: break;
        }
        socklen_t length = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
        close();
        return std::string(std::strerror(error));
    }
    // Each batch goes in one write: nothing is gained by holding back a small one (the
    // goodbye) for the acknowledgement of the one before.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::nullopt;
}

std::optional<std::string> BrokerSocket::handshake(const std::string& host, const TlsTrust& tls,
                                                   const Interrupt& interrupt)
{
    // One deadline covers the whole handshake, however many rounds it takes. On failure ssl_ and
    // fd_ are left as they are, and connect() closes them.
    const TimePoint deadline = clock_.now() + kHandshakeWait;
    ERR_clear_error();
    ssl_ = SSL_new(tls.context());
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return "TLS could not be set up: " + openSslError();
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_);
    // A certificate lists IP addresses apart from DNS names, so a literal address is matched as an
    // address. Server name indication is sent only for names, as TLS does not allow literal
    // addresses in it.
    if (isAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
    }
    for (;;) {
        // Cleared so that openSslError() does not report an errno left over from an earlier call.
        errno = 0;
        const int rc = SSL_connect(ssl_);
        if (rc == 1) return std::nullopt;
        const int error = SSL_get_error(ssl_, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return handshakeFailure(ssl_, host);
        switch (waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, interrupt)) {
        case Waited::Ended: return "the console is ending";
        case Waited::TimedOut: return "the TLS handshake timed out";
        case Waited::Ready: break;
        }
    }
}

short BrokerSocket::events() const
{
    return static_cast<short>(POLLIN | (wantsWrite() ? POLLOUT : 0));
}

bool BrokerSocket::fail(std::string why)
{
    // Later failures are often consequences of the first, so only the first is kept. Returning
    // false lets callers report and return in one statement.
    if (failure_.empty()) failure_ = std::move(why);
    return false;
}

bool BrokerSocket::write(std::span<const std::uint8_t> bytes)
{
    // New bytes go behind those still waiting, which keeps the MQTT stream in order.
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return flush();
}

bool BrokerSocket::flush()
{
    if (fd_ < 0) return fail("not connected");
    tlsWantsWrite_ = false;
    while (!out_.empty()) {
        // SSL_write takes its length as an int.
        const std::size_t chunk = std::min<std::size_t>(out_.size(), INT_MAX);
        ssize_t written = 0;
        if (ssl_) {
            ERR_clear_error();
            const int rc = SSL_write(ssl_, out_.data(), static_cast<int>(chunk));
            if (rc <= 0) {
                const int error = SSL_get_error(ssl_, rc);
                if (error == SSL_ERROR_WANT_WRITE) tlsWantsWrite_ = true;
                // Not a failure: the bytes stay at the front of out_, and a later flush() offers
                // them again. So true means that the connection still stands, not that everything
                // was sent.
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return true;
                return fail(openSslError());
            }
            written = rc;
        } else {
            // MSG_NOSIGNAL turns a write to a connection the broker has closed into EPIPE; by
            // default SIGPIPE would end the process.
            written = ::send(fd_, out_.data(), chunk, MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                if (errno == EINTR) continue;
                return fail(std::strerror(errno));
            }
        }
        out_.erase(out_.begin(), out_.begin() + written);
    }
    return true;
}

bool BrokerSocket::read(std::vector<std::uint8_t>& into)
{
    if (fd_ < 0) return fail("not connected");
    std::uint8_t buffer[16 * 1024];
    // A little at a time, so that the guard sees a flood before much of it is read.
    for (int round = 0; round < 4; ++round) {
        // Four rounds of 16 KiB bound one call to 64 KiB. Bytes appended in earlier rounds stay in
        // `into` even when a later round fails, so the caller can still use them when the result
        // is false.
        ssize_t n = 0;
        if (ssl_) {
            ERR_clear_error();
            const int rc = SSL_read(ssl_, buffer, sizeof buffer);
            if (rc <= 0) {
                const int error = SSL_get_error(ssl_, rc);
                if (error == SSL_ERROR_WANT_READ) return true;
                if (error == SSL_ERROR_WANT_WRITE) {
                    // TLS may have to write before it can read on; this makes wantsWrite() true
                    // even with out_ empty.
                    tlsWantsWrite_ = true;
                    return true;
                }
                if (error == SSL_ERROR_ZERO_RETURN) return fail("the broker closed the connection");
                if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                    return fail(errno != 0 ? std::strerror(errno) : "the broker closed the connection");
                return fail(openSslError());
            }
            n = rc;
        } else {
            n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return fail("the broker closed the connection");
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                if (errno == EINTR) continue;
                return fail(std::strerror(errno));
            }
        }
        into.insert(into.end(), buffer, buffer + n);
    }
    return true;
}

void BrokerSocket::shutdown(TimePoint deadline)
{
    if (fd_ < 0) return;
    const Interrupt none;
    // Stops when nothing waits, when flush() fails or when the deadline passes.
    while (wantsWrite() && flush() && waitFor(events(), deadline, none) == Waited::Ready) {
    }
    // Sent only after the queued data has gone, since close_notify tells the broker that no more
    // follows.
    if (ssl_ && out_.empty()) SSL_shutdown(ssl_); // close_notify; the broker's own is not waited for
    ::shutdown(fd_, SHUT_WR);
    // Until the broker hangs up: unread bytes left at the close would reset the connection.
    // A broker that never stops sending is left at a bound.
    std::uint8_t scratch[4096];
    // Reads the raw socket, under TLS too, because the bytes are thrown away and need no
    // decrypting. With full reads of 4096 bytes the bound of 1 << 20 is met after 256.
    for (std::size_t drained = 0; drained < kMostDrained && waitFor(POLLIN, deadline, none) == Waited::Ready;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) drained += static_cast<std::size_t>(n);
    }
    close();
}

void BrokerSocket::close()
{
    // May be called repeatedly, as the members are reset. failure_ is kept, so the reason can
    // still be read after closing.
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    out_.clear();
    tlsWantsWrite_ = false;
}

} // namespace sub
