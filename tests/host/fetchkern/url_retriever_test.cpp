// The fetcher against a real server, and against servers that mean it no good.
#include <certkern/url.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetchkern/ldap_answer.h"
#include "platform/fetchkern.h"
#include "support/raw_server.h"
#include "support/web_server.h"

using namespace certkern::test;

namespace {

// The environment of whoever runs the tests may name a proxy; the configuration has a small limit to run into.
class Fetcher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    if (directory) return;  // the configuration is read once
    directory = std::make_unique<TemporaryDirectory>();
    setenv("CERTKERN_CONFIG",
           directory->write("config.toml", "[config.Fetch]\nsize_limit = 1_000_000\n").c_str(), 1);
  }
  static inline std::unique_ptr<TemporaryDirectory> directory;
};

std::string Data(const UrlRetriever& retriever) {
  return {reinterpret_cast<const char*>(retriever.get_data()), retriever.get_data_len()};
}

FILETIME Plus(const FILETIME& time, int64_t seconds) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime)
      + static_cast<uint64_t>(seconds * 10'000'000);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

RawServer Answering(const std::string& answer) {
  return RawServer([answer](RawConnection& connection) {
    connection.readHead();
    connection.send(answer);
  });
}

std::string Redirect(const std::string& target) {
  return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Fetcher, BringsWhatIsThereAndAsksOnlyForWhatIsNew) {
  const WebServer server("location /moved { return 301 /file; }");
  server.write("file", "some bytes");
  UrlRetriever retriever;
  ASSERT_TRUE(retriever.retrieve_url(server.url("/moved").c_str())) << retriever.get_error();
  EXPECT_EQ(Data(retriever), "some bytes");
  EXPECT_TRUE(retriever.is_modified());
  const FILETIME changed = retriever.last_modified();
  EXPECT_GT(changed.dwHighDateTime, 0x01D00000u);

  retriever.set_last_modified(changed);
  ASSERT_TRUE(retriever.retrieve_url(server.url("/file").c_str()));
  EXPECT_FALSE(retriever.is_modified());
  EXPECT_EQ(retriever.get_data_len(), 0u);
  EXPECT_NE(server.log().find("GET /file 304"), std::string::npos) << server.log();
  retriever.set_last_modified(Plus(changed, -5));
  ASSERT_TRUE(retriever.retrieve_url(server.url("/file").c_str()));
  EXPECT_TRUE(retriever.is_modified());
  EXPECT_EQ(Data(retriever), "some bytes");
}

TEST_F(Fetcher, ErrorsAreCodesOfTheTransfer) {
  const WebServer server;
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {server.url("/missing"),             CURLE_HTTP_RETURNED_ERROR },
      {nobody,                             CURLE_COULDNT_CONNECT     },
      {"file:///etc/passwd",               CURLE_UNSUPPORTED_PROTOCOL},
      {"FILE:///etc/passwd",               CURLE_UNSUPPORTED_PROTOCOL},
      {"ftp://127.0.0.1/x",                CURLE_UNSUPPORTED_PROTOCOL},
      {"/etc/passwd",                      CURLE_UNSUPPORTED_PROTOCOL},
      {"127.0.0.1/x",                      CURLE_UNSUPPORTED_PROTOCOL},
      {"",                                 CURLE_UNSUPPORTED_PROTOCOL},
      {server.url("/a HTTP/1.1\r\nX: y"),  CURLE_URL_MALFORMAT       },
      {server.url("/a b"),                 CURLE_URL_MALFORMAT       },
      {"http://127.0.0.1:80\r\n.example/", CURLE_URL_MALFORMAT       },
      {server.url("/" + std::string(9000,  'a')),                      CURLE_URL_MALFORMAT},
      {"http://user:word@127.0.0.1/",                                  CURLE_LOGIN_DENIED                               },
  };
  UrlRetriever retriever;
  for (const auto& [url, code] : cases) {
    EXPECT_FALSE(retriever.retrieve_url(url.c_str())) << url;
    EXPECT_EQ(retriever.get_error(), code) << url;
    EXPECT_EQ(retriever.get_data_len(), 0u) << url;
  }
  EXPECT_FALSE(retriever.retrieve_url(nullptr));
}

TEST_F(Fetcher, PostsWithTheHeadersGiven) {
  std::string seen;
  const RawServer server([&seen](RawConnection& connection) {
    seen = connection.readHead();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  UrlRetriever retriever;
  retriever.set_headers({"Content-type: application/ocsp-request"});
  const BYTE body[] = {'a', 0, 'b'};
  retriever.set_postmessage(body, sizeof body);
  ASSERT_TRUE(retriever.retrieve_url(server.url("/post").c_str())) << retriever.get_error();
  EXPECT_EQ(Data(retriever), "ok");
  EXPECT_TRUE(seen.starts_with("POST /post HTTP/1.1\r\n")) << seen;
  EXPECT_NE(seen.find("Content-type: application/ocsp-request\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("x-www-form-urlencoded"), std::string::npos);
  EXPECT_NE(seen.find(std::string("\r\n\r\na\0b", 7)), std::string::npos) << seen;

  retriever.set_headers({"A: b\r\nInjected: yes"});
  EXPECT_FALSE(retriever.retrieve_url(server.url("/post").c_str()));
  EXPECT_EQ(retriever.get_error(), CURLE_BAD_FUNCTION_ARGUMENT);
}

TEST_F(Fetcher, RedirectsEndAndLeadNowhereElse) {
  RawServer* self = nullptr;
  const auto redirects = [&](const std::string& target) { return Answering(Redirect(target)); };
  RawServer forEver([&self](RawConnection& connection) {
    connection.readHead();
    connection.send(Redirect(self->url("/again")));
  });
  self = &forEver;
  UrlRetriever retriever;
  EXPECT_FALSE(retriever.retrieve_url(forEver.url("/").c_str()));
  EXPECT_EQ(retriever.get_error(), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_LE(forEver.connections(), 6);

  const WebServer target;
  target.write("file", "x");
  const std::string withPassword = "http://user:word@" + target.url("/file").substr(7);
  for (const std::string& to :
       {std::string("file:///etc/passwd"), std::string("gopher://127.0.0.1/"), withPassword}) {
    const RawServer server = redirects(to);
    EXPECT_FALSE(retriever.retrieve_url(server.url("/").c_str())) << to;
    EXPECT_EQ(retriever.get_data_len(), 0u) << to;
  }
  EXPECT_EQ(target.requests(), 0u);
}

TEST_F(Fetcher, TimeIsBounded) {
  const RawServer drips([](RawConnection& connection) {
    connection.readHead();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    while (connection.send("a") && connection.sleep(50)) {
    }
  });
  const RawServer dripsHeaders([](RawConnection& connection) {
    connection.readHead();
    connection.send("HTTP/1.1 200 OK\r\n");
    while (connection.send("A: b\r\n") && connection.sleep(50)) {
    }
  });
  const RawServer silent([](RawConnection& connection) {
    while (connection.sleep(1000)) {
    }
  });
  for (const RawServer* server : {&drips, &dripsHeaders, &silent}) {
    UrlRetriever retriever;
    retriever.set_timeout(300);
    const double seconds = SecondsOf([&] { EXPECT_FALSE(retriever.retrieve_url(server->url("/").c_str())); });
    EXPECT_EQ(retriever.get_error(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(retriever.get_data_len(), 0u);
    EXPECT_LT(seconds, 5);
  }
}

TEST_F(Fetcher, MemoryIsBounded) {
  const std::string zeros(1 << 16, '\0');
  const auto flood = [&zeros](const std::string& head) {
    return RawServer([&zeros, head](RawConnection& connection) {
      connection.readHead();
      connection.send(head);
      while (connection.send(zeros)) {
      }
    });
  };
  const RawServer noLength = flood("HTTP/1.1 200 OK\r\n\r\n");
  const RawServer longLength = flood("HTTP/1.1 200 OK\r\nContent-Length: 1000000001\r\n\r\n");
  const RawServer wrongLength = flood("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
  const RawServer headers([](RawConnection& connection) {
    connection.readHead();
    connection.send("HTTP/1.1 200 OK\r\n");
    const std::string line = "A: " + std::string(1000, 'b') + "\r\n";
    while (connection.send(line)) {
    }
  });
  for (const RawServer* server : {&noLength, &longLength, &wrongLength, &headers}) {
    UrlRetriever retriever;
    retriever.set_timeout(20'000);
    const double seconds = SecondsOf([&] { EXPECT_FALSE(retriever.retrieve_url(server->url("/").c_str())); });
    if (server == &wrongLength) {
      EXPECT_NE(retriever.get_error(), CURLE_OPERATION_TIMEDOUT);
    } else {
      EXPECT_EQ(retriever.get_error(), CURLE_FILESIZE_EXCEEDED);
    }
    EXPECT_LT(seconds, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "kilobytes";
#endif
}

TEST_F(Fetcher, HalfAnObjectIsNone) {
  const RawServer half = Answering("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
  UrlRetriever retriever;
  EXPECT_FALSE(retriever.retrieve_url(half.url("/").c_str()));
  EXPECT_EQ(retriever.get_error(), CURLE_PARTIAL_FILE);
  EXPECT_EQ(retriever.get_data_len(), 0u);
  const RawServer more = Answering("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhalf and more");
  ASSERT_TRUE(retriever.retrieve_url(more.url("/").c_str()));
  EXPECT_EQ(Data(retriever), "half");
}

TEST_F(Fetcher, GoesThroughTheProxyGiven) {
  std::string seen;
  const RawServer proxy([&seen](RawConnection& connection) {
    seen = connection.readHead();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  });
  UrlRetriever retriever;
  retriever.set_proxy_addr(proxy.url("").c_str());
  retriever.set_proxy_auth("user:word");
  ASSERT_TRUE(retriever.retrieve_url("http://nowhere.invalid/a")) << retriever.get_error();
  EXPECT_TRUE(seen.starts_with("GET http://nowhere.invalid/a HTTP/1.1\r\n")) << seen;
  EXPECT_NE(seen.find("Proxy-Authorization: Basic dXNlcjp3b3Jk\r\n"), std::string::npos) << seen;

  setenv("http_proxy", proxy.url("").c_str(), 1);
  const WebServer server;
  server.write("file", "direct");
  retriever.set_proxy_addr("");
  ASSERT_TRUE(retriever.retrieve_url(server.url("/file").c_str()));
  EXPECT_EQ(Data(retriever), "direct") << "an empty text means no proxy, whatever the environment says";
  unsetenv("http_proxy");
}

TEST(LdapAnswer, FirstValue) {
  const struct {
    const char* answer;
    const char* value;  // null: nothing
  } cases[] = {
      {"DN: cn=a\n\tcrl;binary:: MAA=\n\n\tcrl;binary:: MAE=\n\n\n", "0\0"  },
      {"DN: cn=a\n\tdescription: text\n\n",                          "text" },
      {"DN: cn=a\n\n",                                               nullptr},
      {"\tcrl:: M*A=\n",                                             nullptr},
      {"\tnone\n",                                                   nullptr},
      {"",                                                           nullptr},
      {"\ta:",                                                       ""     },
  };
  for (const auto& [answer, value] : cases) {
    SCOPED_TRACE(answer);
    const auto found = certkern::fetch::FirstLdapValue(answer);
    ASSERT_EQ(found.has_value(), value != nullptr);
    if (!found) continue;
    const std::string wanted = value[0] == '0' ? std::string("0\0", 2) : value;
    EXPECT_EQ(std::string(found->begin(), found->end()), wanted);
  }
}

// A directory that answers every bind and search: BindResponse, one SearchResultEntry, SearchResultDone.
TEST_F(Fetcher, TakesTheValueOutOfADirectory) {
  const RawServer directoryServer([](RawConnection& connection) {
    const auto answer = [&](const std::string& request, const std::string& operation) {
      const std::string id = request.substr(2, 3);  // INTEGER of one octet
      connection.send(std::string("\x30") + static_cast<char>(id.size() + operation.size()) + id + operation);
    };
    const std::string done("\x0A\x01\x00\x04\x00\x04\x00", 7);
    const std::string bound = connection.read();
    if (bound.size() < 5) return;
    answer(bound, "\x61\x07" + done);
    const std::string search = connection.read();
    if (search.size() < 5) return;
    const std::string value("\x30\x03\x02\x01\x00", 5);
    const std::string attribute =
        "\x04\x0a"
        "crl;binary"
        "\x31\x07\x04\x05"
        + value;
    const std::string attributes = std::string("\x30") + static_cast<char>(attribute.size()) + attribute;
    const std::string list = std::string("\x30") + static_cast<char>(attributes.size()) + attributes;
    const std::string entry =
        "\x04\x04"
        "cn=a"
        + list;
    answer(search, std::string("\x64") + static_cast<char>(entry.size()) + entry);
    answer(search, "\x65\x07" + done);
    while (!connection.read().empty()) {
    }
  });
  UrlRetriever retriever;
  retriever.set_timeout(5000);
  const std::string url =
      "ldap://127.0.0.1:" + std::to_string(directoryServer.port()) + "/cn=a?crl;binary?base";
  ASSERT_TRUE(retriever.retrieve_url(url.c_str())) << retriever.get_error();
  EXPECT_EQ(Data(retriever), std::string("\x30\x03\x02\x01\x00", 5));
}

}  // namespace
