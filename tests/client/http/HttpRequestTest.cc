#include "client/http/HttpRequest.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "client/auth/AuthConfigFactory.h"
#include "client/cookie/CookieStorage.h"
#include "config/Option.h"
#include "config/prefs.h"
#include "foundation/Time.h"
#include "storage/FileEntry.h"
#include "storage/GrowSegment.h"
#include "storage/Piece.h"
#include "storage/PiecedSegment.h"
#include "storage/Request.h"

namespace quarn {
namespace {

const std::string WANT_DIGEST = "Want-Digest: SHA-512;q=1, SHA-256;q=1, SHA;q=0.1\r\n";

class HttpRequestTest : public ::testing::Test {
 protected:
  // A request for the URI, with the engine's services attached.
  std::unique_ptr<HttpRequest> make(const std::string& uri, int64_t fileLength = 0) {
    request_ = std::make_shared<Request>();
    EXPECT_TRUE(request_->setUri(uri)) << uri;
    fileEntry_ = std::make_shared<FileEntry>("/tmp/out", fileLength, 0);
    auto http = std::make_unique<HttpRequest>();
    http->setRequest(request_);
    http->setFileEntry(fileEntry_);
    http->setAuthConfigFactory(&factory_);
    http->setCookieStorage(&cookies_);
    http->setOption(&option_);
    return http;
  }

  static std::shared_ptr<Segment> segment(size_t index, int32_t pieceLength, int64_t length) {
    return std::make_shared<PiecedSegment>(pieceLength, std::make_shared<Piece>(index, length));
  }

  static std::shared_ptr<Request> proxy(const std::string& uri) {
    auto p = std::make_shared<Request>();
    EXPECT_TRUE(p->setUri(uri));
    return p;
  }

  std::shared_ptr<Request> request_;
  std::shared_ptr<FileEntry> fileEntry_;
  AuthConfigFactory factory_;
  CookieStorage cookies_;
  Option option_;
};

TEST_F(HttpRequestTest, PlainGet) {
  auto http = make("http://host/dir/file.txt?x=1");
  EXPECT_EQ(
      "GET /dir/file.txt?x=1 HTTP/1.1\r\n"
      "User-Agent: quarn\r\n"
      "Accept: */*\r\n"
      "Host: host\r\n"
      "Pragma: no-cache\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n" +
          WANT_DIGEST + "\r\n",
      http->createRequest());
  EXPECT_FALSE(http->authenticationUsed());
}

TEST_F(HttpRequestTest, EveryBuiltInFieldInOrder) {
  auto http = make("https://user:pass@host:8443/dir/file", 3000000);
  request_->setKeepAliveHint(true);
  request_->setReferer("http://ref/");
  request_->setMethod(Request::METHOD_HEAD);
  http->setSegment(segment(1, 1048576, 1048576));
  http->setUserAgent("agent/1");
  http->setAcceptMetalink(true);
  http->setAcceptGzip(true);
  http->setIfModifiedSinceHeader("Sat, 01 Jan 2000 00:00:00 GMT");
  http->addHeader("X-One: 1\r\n\n  X-Two: 2  \n");
  int64_t now = Time().getTimeFromEpoch();
  cookies_.store(
      std::make_unique<Cookie>("a", "1", now + 1000, true, "host", true, "/", true, false, now),
      now);
  cookies_.store(
      std::make_unique<Cookie>("b", "2", now + 1000, true, "host", true, "/dir", false, false, now),
      now);
  EXPECT_EQ(
      "HEAD /dir/file HTTP/1.1\r\n"
      "User-Agent: agent/1\r\n"
      "Accept: */*,application/metalink4+xml,application/metalink+xml\r\n"
      "Accept-Encoding: deflate, gzip\r\n"
      "Host: host:8443\r\n"
      "Pragma: no-cache\r\n"
      "Cache-Control: no-cache\r\n"
      "Range: bytes=1048576-\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\n"
      "Referer: http://ref/\r\n"
      "Cookie: b=2;a=1;\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n" +
          WANT_DIGEST +
          "X-One: 1\r\n"
          "X-Two: 2\r\n"
          "\r\n",
      http->createRequest());
  ASSERT_TRUE(http->authenticationUsed());
  EXPECT_EQ("user", http->getAuthConfig()->getUser());
  EXPECT_TRUE(http->conditionalRequest());
}

TEST_F(HttpRequestTest, SecureCookieOnlyOverHttps) {
  int64_t now = Time().getTimeFromEpoch();
  cookies_.store(
      std::make_unique<Cookie>("s", "1", now + 1000, true, "host", true, "/", true, false, now),
      now);
  EXPECT_NE(std::string::npos, make("https://host/")->createRequest().find("Cookie: s=1;\r\n"));
  EXPECT_EQ(std::string::npos, make("http://host/")->createRequest().find("Cookie:"));
}

TEST_F(HttpRequestTest, UserLinesReplaceBuiltInFields) {
  auto http = make("http://host/");
  http->addHeader("accept: text/plain\nconnection: keep-alive\nUSER-AGENT: mine");
  http->setNoCache(false);
  http->setNoWantDigest(true);
  EXPECT_EQ(
      "GET / HTTP/1.1\r\n"
      "Host: host\r\n"
      "accept: text/plain\r\n"
      "connection: keep-alive\r\n"
      "USER-AGENT: mine\r\n"
      "\r\n",
      http->createRequest());
  http->clearHeader();
  EXPECT_NE(std::string::npos, http->createRequest().find("User-Agent: quarn\r\n"));
}

TEST_F(HttpRequestTest, HostField) {
  struct Case {
    const char* uri;
    const char* host;
  } cases[] = {
      {"https://192.0.2.7/", "Host: 192.0.2.7\r\n"},
      {"http://192.0.2.7:443/", "Host: 192.0.2.7\r\n"},
      {"http://192.0.2.7:8080/", "Host: 192.0.2.7:8080\r\n"},
      {"https://192.0.2.7:80/", "Host: 192.0.2.7\r\n"},
      {"http://[2001:db8::1]:8080/", "Host: [2001:db8::1]:8080\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(std::string::npos, make(c.uri)->createRequest().find(c.host)) << c.uri;
  }
}

TEST_F(HttpRequestTest, KeepAliveConnectionFields) {
  auto http = make("http://host/");
  request_->setKeepAliveHint(true);
  std::string text = http->createRequest();
  EXPECT_EQ(std::string::npos, text.find("Connection:"));
  http->setProxyRequest(proxy("http://proxy:3128/"));
  text = http->createRequest();
  EXPECT_NE(std::string::npos, text.find("Connection: Keep-Alive\r\n"));
  EXPECT_EQ(std::string::npos, text.find("Connection: close"));
}

TEST_F(HttpRequestTest, RangeField) {
  struct Case {
    bool pipelining;
    size_t index;
    int32_t pieceLength;
    int64_t segmentLength;
    int64_t endOffset;
    const char* range;  // "" for none
  } cases[] = {
      {false, 0, 1048576, 1048576, 0, ""},
      {false, 1, 1048576, 1048576, 0, "bytes=1048576-"},
      {false, 0, 1048576, 1048576, 500, "bytes=0-499"},
      {false, 1, 1048576, 1048576, 2000000, "bytes=1048576-1999999"},
      {true, 0, 1048576, 1048576, 0, "bytes=0-1048575"},
      {true, 2, 1048576, 1048576, 0, "bytes=2097152-2999999"},
  };
  for (const auto& c : cases) {
    auto http = make("http://host/f", 3000000);
    request_->setPipeliningHint(c.pipelining);
    http->setSegment(segment(c.index, c.pieceLength, c.segmentLength));
    http->setEndOffsetOverride(c.endOffset);
    std::string text = http->createRequest();
    size_t pos = text.find("Range: ");
    std::string range =
        pos == std::string::npos ? "" : text.substr(pos + 7, text.find("\r\n", pos) - pos - 7);
    EXPECT_EQ(c.range, range) << c.index << " " << c.pipelining << " " << c.endOffset;
  }
  // A segment of length 0 asks for no range, even when pipelining.
  auto http = make("http://host/f", 3000000);
  request_->setPipeliningHint(true);
  http->setSegment(std::make_shared<GrowSegment>(std::make_shared<Piece>()));
  EXPECT_EQ(std::string::npos, http->createRequest().find("Range:"));
}

TEST_F(HttpRequestTest, RangeChecks) {
  auto http = make("http://host/f", 1000);
  EXPECT_TRUE(http->isRangeSatisfied(Range(5, 6, 7)));
  EXPECT_EQ(Range(), http->getRange());
  http->setSegment(segment(0, 100, 100));
  http->setEndOffsetOverride(100);
  EXPECT_EQ(Range(0, 99, 1000), http->getRange());
  EXPECT_TRUE(http->isRangeSatisfied(Range(0, 99, 1000)));
  EXPECT_FALSE(http->isRangeSatisfied(Range(100, 199, 1000)));
  EXPECT_FALSE(http->isRangeSatisfied(Range(0, 98, 1000)));
  EXPECT_FALSE(http->isRangeSatisfied(Range(0, 99, 999)));
  http->setEndOffsetOverride(0);
  EXPECT_TRUE(http->isRangeSatisfied(Range(0, 999, 1000)));
}

TEST_F(HttpRequestTest, GetProxyCarriesAbsoluteUriWithoutUserinfo) {
  auto http = make("http://user:secret@host:8080/dir/f?q");
  http->setProxyRequest(proxy("http://pu:pp@proxy:3128/"));
  EXPECT_EQ(
      "GET http://host:8080/dir/f?q HTTP/1.1\r\n"
      "User-Agent: quarn\r\n"
      "Accept: */*\r\n"
      "Host: host:8080\r\n"
      "Pragma: no-cache\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n"
      "Proxy-Authorization: Basic cHU6cHA=\r\n"
      "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n" +
          WANT_DIGEST + "\r\n",
      http->createRequest());
}

TEST_F(HttpRequestTest, GetProxyFtpCarriesUserNameOnly) {
  option_.put(PREF_FTP_USER, "a user");
  option_.put(PREF_FTP_PASSWD, "pw");
  auto http = make("ftp://host/pub/f");
  http->setProxyRequest(proxy("http://proxy:3128/"));
  std::string text = http->createRequest();
  EXPECT_EQ(0u, text.find("GET ftp://a%20user@host/pub/f HTTP/1.1\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Authorization: Basic YSB1c2VyOnB3\r\n"));
  EXPECT_EQ(std::string::npos, text.find("Proxy-Authorization"));

  http = make("ftp://me:secret@host/pub/f");
  http->setProxyRequest(proxy("http://proxy:3128/"));
  text = http->createRequest();
  EXPECT_EQ(0u, text.find("GET ftp://me@host/pub/f HTTP/1.1\r\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("secret"));
}

TEST_F(HttpRequestTest, ConnectRequest) {
  auto http = make("https://[2001:db8::1]/x");
  http->setProxyRequest(proxy("http://pu:pp@proxy:3128/"));
  EXPECT_EQ(
      "CONNECT [2001:db8::1]:443 HTTP/1.1\r\n"
      "User-Agent: quarn\r\n"
      "Host: [2001:db8::1]:443\r\n"
      "Proxy-Authorization: Basic cHU6cHA=\r\n"
      "\r\n",
      http->createProxyRequest());
  http = make("http://host/x");
  http->setProxyRequest(proxy("http://proxy:3128/"));
  http->addHeader("X-Ignored: 1");
  EXPECT_EQ("CONNECT host:80 HTTP/1.1\r\nUser-Agent: quarn\r\nHost: host:80\r\n\r\n",
            http->createProxyRequest());
}

TEST_F(HttpRequestTest, ConditionalRequest) {
  auto http = make("http://host/");
  EXPECT_FALSE(http->conditionalRequest());
  http->addHeader("IF-NONE-MATCH: \"x\"");
  EXPECT_TRUE(http->conditionalRequest());
  http->clearHeader();
  http->addHeader("X-If-Modified-Since: no");
  EXPECT_FALSE(http->conditionalRequest());
}

}  // namespace
}  // namespace quarn
