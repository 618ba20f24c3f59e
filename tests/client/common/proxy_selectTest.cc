#include "client/common/proxy_select.h"

#include <gtest/gtest.h>

#include "config/Option.h"
#include "config/prefs.h"
#include "storage/Request.h"

namespace quarn {
namespace {

std::shared_ptr<Request> request(const std::string& uri) {
  auto req = std::make_shared<Request>();
  EXPECT_TRUE(req->setUri(uri));
  return req;
}

TEST(ProxySelectTest, ProxyUriByProtocolWithAllProxyFallback) {
  auto option = std::make_shared<Option>();
  option->put(PREF_HTTP_PROXY, "http://hproxy:3128");
  option->put(PREF_FTP_PROXY, "http://fproxy:8080");
  EXPECT_EQ("http://hproxy:3128/", getProxyUri("http", option.get()));
  EXPECT_EQ("", getProxyUri("https", option.get()));
  EXPECT_EQ("http://fproxy:8080/", getProxyUri("sftp", option.get()));
  EXPECT_EQ("http://fproxy:8080/", getProxyUri("ftp", option.get()));
  EXPECT_EQ("", getProxyUri("gopher", option.get()));

  option->put(PREF_HTTP_PROXY, "");
  option->put(PREF_ALL_PROXY, "http://all:1");
  EXPECT_EQ("http://all:1/", getProxyUri("http", option.get()));
  EXPECT_EQ("http://all:1/", getProxyUri("https", option.get()));
  EXPECT_TRUE(isProxyRequest("http", option));
  EXPECT_FALSE(isProxyRequest("magnet", option));
}

TEST(ProxySelectTest, CredentialOptionsReplaceThoseInTheUri) {
  Option option;
  option.put(PREF_HTTP_PROXY, "http://olduser:oldpass@proxy:3128");
  EXPECT_EQ("http://olduser:oldpass@proxy:3128/", getProxyUri("http", &option));
  option.put(PREF_HTTP_PROXY_USER, "alice");
  EXPECT_EQ("http://alice:oldpass@proxy:3128/", getProxyUri("http", &option));
  option.put(PREF_HTTP_PROXY_PASSWD, "secret");
  EXPECT_EQ("http://alice:secret@proxy:3128/", getProxyUri("http", &option));
}

TEST(ProxySelectTest, NoProxyRules) {
  struct Case {
    const char* uri;
    const char* noProxy;
    bool bypass;
  } cases[] = {
      {"http://www.example.org/", "localhost, .example.org", true},
      {"http://example.org/", ".example.org", false},
      {"http://example.org/", "example.org", true},
      {"http://192.168.0.5/", "192.168.0.0/16", true},
      {"http://192.169.0.5/", "192.168.0.0/16", false},
      {"http://192.168.0.5/", "192.168.0.0/x16", false},
      {"http://192.168.0.5/", ".0.5", false},
      {"http://[::1]/", "::/0", true},
      {"http://host/", " , ,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bypass, inNoProxy(request(c.uri), c.noProxy)) << c.uri << " " << c.noProxy;
  }
}

TEST(ProxySelectTest, MethodIsTunnelForSecureProtocols) {
  Option option;
  option.put(PREF_PROXY_METHOD, "get");
  EXPECT_EQ("get", resolveProxyMethod("http", &option));
  EXPECT_EQ("get", resolveProxyMethod("ftp", &option));
  EXPECT_EQ("tunnel", resolveProxyMethod("https", &option));
  EXPECT_EQ("tunnel", resolveProxyMethod("sftp", &option));
  option.put(PREF_PROXY_METHOD, "tunnel");
  EXPECT_EQ("tunnel", resolveProxyMethod("http", &option));
}

}  // namespace
}  // namespace quarn
