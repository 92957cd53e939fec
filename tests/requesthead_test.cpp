// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the page's server takes and how it answers them: strict heads, its own
// resources only, the token, the loopback's names, the WebSocket's origin, and the address
// it listens on.
#include "web/requesthead.h"
#include "web/responses.h"
#include "web/route.h"
#include "web/serveaddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Outcome = sub::RequestHead::Outcome;
using Kind = sub::Route::Kind;

// One input for the head parser and the verdict expected of it. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct HeadCase {
    const char* name;
    // A std::string and not a C string, since some inputs hold NUL bytes. Those cases pass an
    // explicit length, without which the text would end at the first NUL.
    std::string bytes;
    Outcome outcome;
};

// The blank line that ends a head is left off, so that a case can add headers first. Used alone it
// is an unfinished head.
const std::string kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";

class Heads : public testing::TestWithParam<HeadCase> {};

// Incomplete and Malformed must be kept apart: the first can still become a request when more
// bytes come, the second cannot.
TEST_P(Heads, AreTakenOnlyWhenWellFormed)
{
    sub::RequestHead head;
    EXPECT_EQ(sub::RequestHead::parse(GetParam().bytes, head), GetParam().outcome);
}

// Bytes after the blank line do not spoil a complete head. A header of 9000 characters is too
// large whether or not its head has ended, so a request that never ends cannot grow without bound.
// A doubled Host, a folded header, a space before the colon and a bare line feed are refused
// rather than interpreted. In ControlInValue the literal is split because the b would otherwise be
// read as another digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    RequestHead, Heads,
    testing::Values(
        HeadCase{"ABrowsersRequest", kGet + "User-Agent: Mozilla/5.0\r\nAccept: */*\r\n\r\n", Outcome::Complete},
        HeadCase{"HTTP10WithHost", "GET /page.js HTTP/1.0\r\nHost: x\r\n\r\n", Outcome::Complete},
        HeadCase{"BytesAfterTheHead", kGet + "\r\nGET / HTTP/1.1\r\n", Outcome::Complete},
        HeadCase{"NotYetEnded", kGet, Outcome::Incomplete},
        HeadCase{"OneByteSoFar", "G", Outcome::Incomplete},
        HeadCase{"NothingYet", "", Outcome::Incomplete},
        HeadCase{"HugeHeader", kGet + "X: " + std::string(9000, 'a') + "\r\n\r\n", Outcome::TooLarge},
        HeadCase{"HugeUnendedHeader", kGet + "X: " + std::string(9000, 'a'), Outcome::TooLarge},
        HeadCase{"TooManyLines", [] {
                     std::string s = kGet;
                     // Seventy tiny headers come to less than 600 bytes, far from the 9000 of the
                     // huge ones, so here it is the number of lines that is too large.
                     for (int i = 0; i < 70; ++i) s += "X" + std::to_string(i) + ": y\r\n";
                     return s + "\r\n";
                 }(), Outcome::TooLarge},
        HeadCase{"ATlsHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), Outcome::Malformed},
        HeadCase{"Noise", "hello there\r\n", Outcome::Malformed},
        HeadCase{"LowerCaseMethod", "get / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::Malformed},
        HeadCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", Outcome::Malformed},
        HeadCase{"TwoHosts", kGet + "Host: evil\r\n\r\n", Outcome::Malformed},
        HeadCase{"HTTP2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", Outcome::Malformed},
        HeadCase{"AbsoluteForm", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::Malformed},
        HeadCase{"SpaceInTarget", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::Malformed},
        HeadCase{"FoldedHeader", kGet + "X: a\r\n b\r\n\r\n", Outcome::Malformed},
        HeadCase{"SpaceBeforeColon", kGet + "Host : y\r\n\r\n", Outcome::Malformed},
        HeadCase{"BareLineFeed", "GET / HTTP/1.1\nHost: x\r\n\r\n", Outcome::Malformed},
        HeadCase{"ControlInValue", kGet + "X: a\x01" "b\r\n\r\n", Outcome::Malformed},
        HeadCase{"NulInTarget", std::string("GET /\0 HTTP/1.1\r\nHost: x\r\n\r\n", 29), Outcome::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// Parses a head the test expects to be complete. EXPECT and not ASSERT, because a fatal assertion
// can only be used in a function that returns void; on a failure the test goes on with whatever
// head was filled in.
sub::RequestHead headOf(const std::string& bytes)
{
    sub::RequestHead head;
    EXPECT_EQ(sub::RequestHead::parse(bytes, head), Outcome::Complete) << bytes;
    return head;
}

TEST(RequestHead, KeepsWhatTheRoutesNeedAndSeesABody)
{
    // The lower-case "host" and the spaces around its value show that header names match in either
    // case and that values are trimmed. The target keeps its query; taking that off is left to the
    // routing.
    const sub::RequestHead head = headOf("GET /live?x=1 HTTP/1.1\r\nhost:  localhost:8080 \r\nUpgrade: websocket\r\n"
                                         "Connection: keep-alive, Upgrade\r\nOrigin: http://localhost:8080\r\n\r\n");
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/live?x=1");
    EXPECT_EQ(head.host, "localhost:8080");
    EXPECT_EQ(head.upgrade, "websocket");
    EXPECT_EQ(head.origin, "http://localhost:8080");
    EXPECT_FALSE(head.hasBody);
    // A body is recognised from the headers alone, none of its bytes being needed. A stated length
    // of 0 counts as no body.
    EXPECT_TRUE(headOf(kGet + "Content-Length: 5\r\n\r\n").hasBody);
    EXPECT_TRUE(headOf(kGet + "Transfer-Encoding: chunked\r\n\r\n").hasBody);
    EXPECT_FALSE(headOf(kGet + "Content-Length: 0\r\n\r\n").hasBody);
}

// A request with the server's settings, and the route expected. An empty token means that the
// resources lie directly under the root.
struct RouteCase {
    const char* name;
    std::string request;
    std::string token;
    bool loopbackOnly;
    Kind kind;
    // Compared only when the kind is Serve, so the other cases leave it at its default.
    sub::Resource resource = sub::Resource::Page;
};

class Routes : public testing::TestWithParam<RouteCase> {};

TEST_P(Routes, ServeThePagesOwnResourcesAndNothingElse)
{
    const RouteCase& c = GetParam();
    // The request goes through the real parser first, so a case can only use a head that the
    // parser accepts.
    const sub::Route r = sub::route(headOf(c.request), {c.token, c.loopbackOnly});
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::Serve) {
        EXPECT_EQ(r.resource, c.resource);
    }
}

// Each header in `more` must bring its own line ending, because the blank line that closes the
// head follows it directly.
std::string get(const std::string& target, const std::string& host = "127.0.0.1:8080", const std::string& more = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + more + "\r\n";
}
// The headers that ask for a WebSocket. The same target without them gives NeedsUpgrade. The key
// is no real one: routing does not judge it.
const std::string kUpgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\nSec-WebSocket-Version: 13\r\n";

// Targets are matched without their query and without decoding, so an encoded path is simply an
// unknown name. The POST that carries a body gives WrongMethod, so the method is judged before the
// body. On the loopback a foreign Host is refused, while on a network any name passes. A WebSocket
// may come without an Origin, but one that is given must match the host. With a token set, a
// missing, partial or differently cased one gives the same NotFound as an unknown path.
INSTANTIATE_TEST_SUITE_P(
    Route, Routes,
    testing::Values(
        RouteCase{"ThePage", get("/"), "", true, Kind::Serve, sub::Resource::Page},
        RouteCase{"ThePageByName", get("/index.html"), "", true, Kind::Serve, sub::Resource::Page},
        RouteCase{"ThePageWithAQuery", get("/?from=phone"), "", true, Kind::Serve, sub::Resource::Page},
        RouteCase{"TheStyle", get("/page.css"), "", true, Kind::Serve, sub::Resource::Style},
        RouteCase{"TheScript", get("/page.js"), "", true, Kind::Serve, sub::Resource::Script},
        RouteCase{"TheIcon", get("/icon.png"), "", true, Kind::Serve, sub::Resource::Icon},
        RouteCase{"TheLiveValues", get("/live", "127.0.0.1:8080", kUpgrade), "", true, Kind::Live},
        RouteCase{"TheLiveValuesAsAPage", get("/live"), "", true, Kind::NeedsUpgrade},
        RouteCase{"AFileOfTheDisk", get("/etc/passwd"), "", true, Kind::NotFound},
        RouteCase{"UpAFolder", get("/../../etc/passwd"), "", true, Kind::NotFound},
        RouteCase{"EncodedUp", get("/%2e%2e/%2e%2e/etc/passwd"), "", true, Kind::NotFound},
        RouteCase{"AFolderListing", get("/web/"), "", true, Kind::NotFound},
        RouteCase{"TheSourceOfTheResources", get("/:/web/page.js"), "", true, Kind::NotFound},
        RouteCase{"TheHeadersOfThePage", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", true, Kind::Serve, sub::Resource::Page},
        RouteCase{"APut", "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", true, Kind::WrongMethod},
        RouteCase{"APost", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\n", "", true, Kind::WrongMethod},
        RouteCase{"ABody", get("/", "127.0.0.1", "Content-Length: 3\r\n"), "", true, Kind::HasBody},
        RouteCase{"AnotherNameOnTheLoopback", get("/", "attacker.example:8080"), "", true, Kind::WrongHost},
        RouteCase{"Localhost", get("/", "localhost:8080"), "", true, Kind::Serve},
        RouteCase{"TheIPv6Loopback", get("/", "[::1]:8080"), "", true, Kind::Serve},
        RouteCase{"AnyNameOnANetwork", get("/", "boat-laptop.local:8080"), "", false, Kind::Serve},
        RouteCase{"AnotherSitesWebSocket", get("/live", "127.0.0.1:8080", kUpgrade + "Origin: http://attacker.example\r\n"), "",
                  true, Kind::WrongOrigin},
        RouteCase{"ThePagesOwnWebSocket", get("/live", "127.0.0.1:8080", kUpgrade + "Origin: http://127.0.0.1:8080\r\n"), "",
                  true, Kind::Live},
        RouteCase{"WithTheToken", get("/s3cret/"), "s3cret", true, Kind::Serve, sub::Resource::Page},
        RouteCase{"TheTokensScript", get("/s3cret/page.js"), "s3cret", true, Kind::Serve, sub::Resource::Script},
        RouteCase{"TheTokensLiveValues", get("/s3cret/live", "127.0.0.1:8080", kUpgrade), "s3cret", true, Kind::Live},
        RouteCase{"TheTokenWithoutItsSlash", get("/s3cret"), "s3cret", true, Kind::Redirect},
        RouteCase{"WithoutTheToken", get("/"), "s3cret", true, Kind::NotFound},
        RouteCase{"TheLiveValuesWithoutTheToken", get("/live", "127.0.0.1:8080", kUpgrade), "s3cret", true, Kind::NotFound},
        RouteCase{"AWrongToken", get("/s3creT/"), "s3cret", true, Kind::NotFound},
        RouteCase{"APartOfTheToken", get("/s3cre/"), "s3cret", true, Kind::NotFound}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Route, ARedirectKeepsTheTokenAndEveryAnswerItsHeaders)
{
    const sub::Route r = sub::route(headOf(get("/s3cret")), {"s3cret", true});
    EXPECT_EQ(r.location, "/s3cret/");
    // The location is used by the redirect, the one refusal here that has somewhere to send the
    // browser.
    const std::string answer = sub::refusalResponse(r.kind, r.location);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 301 "));
    EXPECT_NE(answer.find("\r\nLocation: /s3cret/\r\n"), std::string::npos);
    // One answer from each of the three functions that build them, so a header left out of any one
    // of them is noticed. The line break at the start of each text searched for ties it to the
    // beginning of a header line.
    for (const std::string& a : {answer, sub::okResponse("text/html; charset=utf-8", "<p>"), sub::statusResponse(431)}) {
        EXPECT_NE(a.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'self';"), std::string::npos);
        EXPECT_NE(a.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
        EXPECT_NE(a.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
        EXPECT_NE(a.find("\r\nConnection: close\r\n"), std::string::npos);
    }
    // The four punctuation marks here are those a URL may carry unescaped.
    EXPECT_TRUE(sub::isTokenText("a-B_c.9~"));
    // A single dot within a token is fine, but ".." would be taken as a step up the path. "%41" is
    // refused too, since targets are compared without decoding.
    for (const char* bad : {"", "a/b", "a b", "..", "%41", "ä"}) EXPECT_FALSE(sub::isTokenText(bad)) << bad;
}

// A text and the address it should give; no address means that the text must be refused.
struct AddressCase {
    const char* text;
    std::optional<sub::ServeAddress> address;
    // Looked at only when the text parses, so refused cases leave it at its default.
    bool loopback = true;
};

class ServeAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(ServeAddresses, AreAPortOrAnAddressOfThisMachineAndAPort)
{
    std::string problem;
    const auto parsed = sub::parseServeAddress(GetParam().text, problem);
    // The problem text is printed on a mismatch, which tells why an address expected to pass was
    // refused.
    EXPECT_EQ(parsed, GetParam().address) << problem;
    if (parsed) {
        EXPECT_EQ(parsed->loopback(), GetParam().loopback);
    } else {
        // A refusal must come with a reason.
        EXPECT_FALSE(problem.empty());
    }
}

// A port alone means the IPv4 loopback. Port 0 is accepted; binding to it lets the system choose a
// free port. 65536 is one more than 16 bits can hold. An IPv6 address needs brackets, because in
// "::1:8080" the port could not be told from the address, and it is kept without them. Of the two
// host names tried, localhost is taken and the other refused. No name function is given, so these
// tests are numbered by their position in the list.
INSTANTIATE_TEST_SUITE_P(ServeAddress, ServeAddresses,
                         testing::Values(AddressCase{"8080", sub::ServeAddress{"127.0.0.1", 8080}},
                                         AddressCase{"0", sub::ServeAddress{"127.0.0.1", 0}},
                                         AddressCase{"0.0.0.0:8080", sub::ServeAddress{"0.0.0.0", 8080}, false},
                                         AddressCase{"192.168.1.20:80", sub::ServeAddress{"192.168.1.20", 80}, false},
                                         AddressCase{"[::]:8080", sub::ServeAddress{"::", 8080}, false},
                                         AddressCase{"[::1]:8080", sub::ServeAddress{"::1", 8080}},
                                         AddressCase{"localhost:8080", sub::ServeAddress{"localhost", 8080}},
                                         AddressCase{"", std::nullopt}, AddressCase{"http", std::nullopt},
                                         AddressCase{"65536", std::nullopt}, AddressCase{"-1", std::nullopt},
                                         AddressCase{":8080", std::nullopt}, AddressCase{"::1:8080", std::nullopt},
                                         AddressCase{"boat.example:8080", std::nullopt},
                                         AddressCase{"1.2.3.4:80:80", std::nullopt},
                                         AddressCase{"999.1.1.1:80", std::nullopt}));

} // namespace
