#include "manifest/glob.h"
#include "manifest/patron_url.h"
#include "manifest/url.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolvenar {
namespace {

TEST(Glob, CoincideConElTextoEntero) {
  const struct {
    const char* patron;
    const char* texto;
    bool coincide;
  } casos[] = {
      {"main", "main", true},       {"main", "Main", false},     {"main", "MAIN", false},
      {"main", "main2", false},     {"main", "mai", false},      {"main", "", false},
      {"main", " main", false},     {"main", "main/", false},    {"", "", true},
      {"", "x", false},             {"*", "", true},             {"*", "tts-motor/sub", true},
      {"m?in", "main", true},       {"m?in", "man", false},      {"main*", "main", true},
      {"main*", "main2", true},     {"*motor", "tts-motor", true}, {"*motor", "motores", false},
      {"a*b*c", "abc", true},       {"a*b*c", "aXbYbZc", true},  {"a*b*c", "acb", false},
      {"[mt]ain", "tain", true},    {"[mt]ain", "rain", false},  {"[!m]ain", "main", false},
      {"[!m]ain", "tain", true},    {"[a-c]x", "bx", true},      {"[a-c]x", "dx", false},
      {"[]]", "]", true},           {"[!]]", "a", true},         {"[!]]", "]", false},
      {"[abc-]", "-", true},        {"[?]", "?", true},          {"[?]", "a", false},
      {"[*]", "*", true},           {"[*]", "ab", false},        {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},  {"a/**/b", "a/xb", false},   {"**", "a/b/c", true},
      {"**/b", "b", true},          {"**/b", "xb", false},       {"?", "\xc3\xb1", true},
      {"\xc3\xb1?", "\xc3\xb1u", true}, {"?", "\xff", true},     {"\xc3\xb1", "\xc3", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.patron) + " ~ " + c.texto);
    auto g = compilar_glob(c.patron);
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(coincide_glob(*g, c.texto), c.coincide);
  }
}

TEST(Glob, LosPatronesMalFormadosSonError) {
  for (const char* patron : {"[main", "[!", "[", "[]", "a***", "a**", "**a", "x/**b", "a**/b"}) {
    SCOPED_TRACE(patron);
    EXPECT_FALSE(compilar_glob(patron).has_value());
  }
}

TEST(Glob, MuchosComodinesNoSeVuelvenExponenciales) {
  auto g = compilar_glob("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(coincide_glob(*g, std::string(5000, 'a')));
}

struct CasoUrl {
  const char* entrada;
  std::optional<std::string> host;  // nullopt: the URL must not parse
  const char* esquema = "";
  const char* puerto = "";
  const char* ruta = "";
  std::optional<std::string> consulta = std::nullopt;
  std::optional<std::string> fragmento = std::nullopt;
  const char* usuario = "";
};

TEST(AnalizarUrl, CanonizaComoUnNavegador) {
  const CasoUrl casos[] = {
      {"HTTP://User:Pw@LocalHost:3211/a/../b?q=1#f", "localhost", "http", "3211", "/b", "q=1", "f", "User"},
      {"http://localhost:3211", "localhost", "http", "3211", "/"},
      {"http://localhost:80/", "localhost", "http", "", "/"},
      {"https://localhost:443", "localhost", "https", "", "/"},
      {"http://localhost:03211/", "localhost", "http", "3211", "/"},
      {"http:\\\\localhost:3211\\a\\b", "localhost", "http", "3211", "/a/b"},
      {"http:localhost:3211/x", "localhost", "http", "3211", "/x"},
      {"  http://loc\talhost:32\n11/ \n", "localhost", "http", "3211", "/"},
      {"http://local%68ost/", "localhost", "http", "", "/"},
      {"http://127.1/", "127.0.0.1", "http", "", "/"},
      {"http://0x7F.1/", "127.0.0.1", "http", "", "/"},
      {"http://2130706433/", "127.0.0.1", "http", "", "/"},
      {"http://0177.0.0.1/", "127.0.0.1", "http", "", "/"},
      {"http://[::1]:3211/", "[::1]", "http", "3211", "/"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]", "http", "", "/"},
      {"http://[::FFFF:127.0.0.1]/", "[::ffff:7f00:1]", "http", "", "/"},
      {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]", "http", "", "/"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", "http", "", "/"},
      {"http://h/a b", "h", "http", "", "/a%20b"},
      {"http://h/%2e%2E/x", "h", "http", "", "/x"},
      {"http://h/a/./b/.", "h", "http", "", "/a/b/"},
      {"http://h/..", "h", "http", "", "/"},
      {"http://h/?a'b", "h", "http", "", "/", "a%27b"},
      {"x://h/?a'b", "h", "x", "", "/", "a'b"},
      {"http://h/#a b", "h", "http", "", "/", std::nullopt, "a%20b"},
      {"http://evil.example/?x=http://localhost:3211/", "evil.example", "http", "", "/", "x=http://localhost:3211/"},
      {"http://localhost:3211@evil.example/", "evil.example", "http", "", "/", std::nullopt, std::nullopt,
       "localhost"},
      {"http://a#b@evil/", "a", "http", "", "/", std::nullopt, "b@evil/"},
      {"file:///etc/hosts", "", "file", "", "/etc/hosts"},
      {"file://localhost/etc", "", "file", "", "/etc"},
      {"", std::nullopt},
      {"no es una url", std::nullopt},
      {"1http://h/", std::nullopt},
      {"http://localhost:3211.evil.test/", std::nullopt},
      {"http://localhost:65536/", std::nullopt},
      {"http://localhost:12a/", std::nullopt},
      {"http://localhost:3211:80/", std::nullopt},
      {"http://:3211/", std::nullopt},
      {"http://user@/", std::nullopt},
      {"http:///", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://a%20b/", std::nullopt},
      {"http://a<b/", std::nullopt},
      {"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93"
       "\xef\xbd\x94/",
       std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://evil.0x/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[:1]/", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[::1.2.3]/", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto url = analizar_url(c.entrada);
    if (!c.host) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->esquema, c.esquema);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->puerto, c.puerto);
    EXPECT_EQ(url->ruta, c.ruta);
    EXPECT_EQ(url->consulta, c.consulta);
    EXPECT_EQ(url->fragmento, c.fragmento);
    EXPECT_EQ(url->usuario, c.usuario);
  }
}

TEST(AnalizarUrl, UnaUrlSinAutoridadNoTieneHost) {
  const struct {
    const char* entrada;
    const char* esquema;
    const char* ruta;
  } casos[] = {
      {"mailto:a@b.c", "mailto", "a@b.c"},
      // Not an address of localhost: "localhost" is the scheme here.
      {"localhost:3211", "localhost", "3211"},
      {"javascript:alert(1)", "javascript", "alert(1)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto url = analizar_url(c.entrada);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->esquema, c.esquema);
    EXPECT_FALSE(url->host.has_value());
    EXPECT_EQ(url->ruta, c.ruta);
  }
}

// The URL standard's expected results: the href a browser gives, or no URL.
TEST(AnalizarUrl, DaElHrefDelEstandar) {
  const struct {
    const char* entrada;
    const char* href;  // nullptr: the standard gives no URL
  } casos[] = {
      {"HTTP://EXAMPLE.COM/", "http://example.com/"},
      {"Https://Example.com", "https://example.com/"},
      {"http://user:pass@h:8080/p?q#f", "http://user:pass@h:8080/p?q#f"},
      {"http://:pass@h/", "http://:pass@h/"},
      {"http://user:@h/", "http://user@h/"},
      {"file:/etc", "file:///etc"},
      {"mailto:Alguien@Example.com", "mailto:Alguien@Example.com"},
      {"https://", nullptr},
      {"https:", nullptr},
      {"http://a b/", nullptr},
      // Dot segments of a path that is not opaque, in any scheme.
      {"foo:/a/../b", "foo:/b"},
      {"about:/../", "about:/"},
      {"no-especial:/./", "no-especial:/"},
      {"no-especial:/.//", "no-especial:/.//"},
      {"no-especial:/..//", "no-especial:/.//"},
      {"no-especial:/a/..//", "no-especial:/.//"},
      {"no-especial:/.//path", "no-especial:/.//path"},
      {"no-especial:/..//path", "no-especial:/.//path"},
      {"no-especial:/a/..//path", "no-especial:/.//path"},
      {"sc:/a/%2e%2E/b", "sc:/b"},
      {"sc://x/a/../b", "sc://x/b"},
      {"mailto:a@b/../c", "mailto:a@b/../c"},
      {"foo:", "foo:"},
      {"foo:/", "foo:/"},
      // Credentials and a port need a host.
      {"sc://@/", nullptr},
      {"sc://te@s:t@/", nullptr},
      {"sc://:/", nullptr},
      {"sc://:12/", nullptr},
      {"sc://@", nullptr},
      {"sc://x:/", "sc://x/"},
      {"sc://a@b/", "sc://a@b/"},
      {"sc://", "sc://"},
      {"sc:///", "sc:///"},
      // Punycode labels.
      {"http://xn--nxa/", "http://xn--nxa/"},
      {"https://XN--NXA.example/", "https://xn--nxa.example/"},
      {"http://xn--zca.xn--zca/", "http://xn--zca.xn--zca/"},
      {"http://xn--ls8h/", "http://xn--ls8h/"},
      {"http://ab--c/", "http://ab--c/"},
      {"http://xn--/", nullptr},
      {"http://xn--a/", nullptr},
      {"http://xn--a.xn--nxa/", nullptr},
      {"http://xn--ls8h=/", nullptr},
      {"http://xn--abc-/", nullptr},
      {"http://xn--1ug/", nullptr},
      {"http://xn--zz/", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    auto url = analizar_url(c.entrada);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << escribir_url(*url);
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(escribir_url(*url), c.href);
  }
}

// Stricter than the standard on purpose: one name has one spelling, so a
// second Punycode spelling of a name, or one longer than any DNS label, is
// no host.
TEST(AnalizarUrl, UnNombreTieneUnaSolaFormaPunycode) {
  // "a" 56 times and "ñ": decodes, but its label is 64 bytes long.
  const std::string larga = "http://xn--" + std::string(56, 'a') + "-wkf/";
  const std::string casos[] = {"http://xn---nxa/", larga};
  EXPECT_TRUE(analizar_url("http://xn--nxa/").has_value());
  EXPECT_TRUE(analizar_url("http://xn--" + std::string(55, 'a') + "-nhf/").has_value());
  for (const auto& c : casos) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(analizar_url(c).has_value());
  }
}

TEST(PatronUrl, ElDelServidorLocalSoloAceptaSuOrigen) {
  auto p = compilar_patron_url("http://localhost:3211/*");
  ASSERT_TRUE(p.has_value()) << p.error();
  const struct {
    const char* url;
    bool coincide;
  } casos[] = {
      {"http://localhost:3211/login.html", true},
      {"http://localhost:3211/", true},
      {"http://localhost:3211", true},
      {"http://localhost:3211/tts-motor.html?a=1#x", true},
      {"HTTP://LocalHost:3211/Login.html", true},
      {"http://localhost:03211/", true},
      {"http://user:pw@localhost:3211/", true},
      {"http://localhost:3211\\x", true},
      {"http://localhost:3210/", false},
      {"http://localhost:32110/", false},
      {"http://localhost:321/", false},
      {"http://localhost/", false},
      {"http://localhost:80/", false},
      {"http://127.0.0.1:3211/", false},
      {"https://localhost:3211/", false},
      {"ws://localhost:3211/", false},
      {"http://localhost:3211.evil.test/", false},
      {"http://localhost:3211@evil.test/", false},
      {"http://localhost.evil.test:3211/", false},
      {"http://localhost.:3211/", false},
      {"http://evil.example/?x=http://localhost:3211/", false},
      {"http://evil.example/#http://localhost:3211/", false},
      {"http://evil.example/http://localhost:3211/", false},
      {"http://[::1]:3211/", false},
      {"file:///localhost:3211/", false},
      {"localhost:3211/x", false},
      {"", false},
      {"http://", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(coincide_url(*p, std::string_view(c.url)), c.coincide);
  }
}

TEST(PatronUrl, CadaParteSeComparaConSuComodin) {
  const struct {
    const char* patron;
    const char* url;
    bool coincide;
  } casos[] = {
      // No path, an empty path and "/" accept any path; so do no query and no fragment.
      {"http://localhost:3211", "http://localhost:3211/a/b?c#d", true},
      {"http://localhost:3211/", "http://localhost:3211/a/b", true},
      {"http://localhost:3211/?", "http://localhost:3211/a?x=1", true},
      {"http://localhost:3211/#", "http://localhost:3211/a#f", true},
      {"http://localhost:3211/login.html", "http://localhost:3211/login.html?x#y", true},
      {"http://localhost:3211/login.html", "http://localhost:3211/x/../login.html", true},
      {"http://localhost:3211/login.html", "http://localhost:3211/Login.html", false},
      {"http://localhost:3211/login.html", "http://localhost:3211/login.html/", false},
      {"http://localhost:3211/a/*/c", "http://localhost:3211/a/b/x/c", true},
      {"http://localhost:3211/a/*/c", "http://localhost:3211/a/c", false},
      {"http://localhost:3211/a\\*b", "http://localhost:3211/a*b", true},
      {"http://localhost:3211/a\\*b", "http://localhost:3211/axxb", false},
      {"http://localhost:3211/a b", "http://localhost:3211/a%20b", true},
      {"http://localhost:3211/p?x=1", "http://localhost:3211/p?x=1", true},
      {"http://localhost:3211/p?x=1", "http://localhost:3211/p?x=2", false},
      {"http://localhost:3211/p?x=1", "http://localhost:3211/p", false},
      {"http://localhost:3211/p#frag", "http://localhost:3211/p#frag", true},
      {"http://localhost:3211/p#frag", "http://localhost:3211/p#otro", false},
      // A host without a port: the scheme's default port only.
      {"http://localhost/*", "http://localhost/", true},
      {"http://localhost/*", "http://localhost:80/", true},
      {"http://localhost/*", "http://localhost:8080/", false},
      {"http://localhost:80/*", "http://localhost/", true},
      {"http://localhost:*/*", "http://localhost:8080/", true},
      {"http://localhost:*/*", "http://otro:8080/", false},
      {"https://*.example.com/*", "https://a.b.example.com/x", true},
      {"https://*.example.com/*", "https://example.com/x", false},
      {"https://*.example.com/*", "https://evil.com/.example.com/", false},
      {"https://*.Example.COM/*", "https://A.EXAMPLE.com/", true},
      {"*://localhost:3211/*", "ws://localhost:3211/", true},
      {"http://127.0.0.1:3211/*", "http://127.1:3211/", true},
      {"http://127.0.0.1:3211/*", "http://0x7f.0.0.1:3211/", true},
      {"http://127.1:3211/*", "http://127.0.0.1:3211/", true},
      {"http://[::1]:3211/*", "http://[0:0::1]:3211/", true},
      {"http://[::1]:3211/*", "http://localhost:3211/", false},
      {"http://ana@localhost/*", "http://ana@localhost/", true},
      {"http://ana@localhost/*", "http://localhost/", false},
      {"http://ana@localhost/*", "http://eva@localhost/", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"mailto:*", "http://localhost/", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.patron) + " ~ " + c.url);
    auto p = compilar_patron_url(c.patron);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(coincide_url(*p, std::string_view(c.url)), c.coincide);
  }
}

TEST(PatronUrl, LoQueNoCompilaEsError) {
  for (const char* patron :
       {"", "/login.html", "localhost", "//localhost:3211/*", "1http://x/", "ht tp://x/", "http:///x",
        "http://localhost:99999/*", "http://localhost:32a1/*", "http://local host/*", "http://[::1/*",
        "http://[::1::2]/*", "http://256.1.1.1/*", "http://localhost:3211/:id", "http://localhost:3211/(.*)",
        "http://localhost:3211/{a}", "http://localhost:3211/a+", "http://localhost:3211/*?",
        "http://localhost:3211/\\", "http://loc(al)host/*", "http://a*b%/*"}) {
    SCOPED_TRACE(patron);
    auto p = compilar_patron_url(patron);
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().find("cannot compile URL pattern"), std::string::npos) << p.error();
  }
}

}  // namespace
}  // namespace tolvenar
