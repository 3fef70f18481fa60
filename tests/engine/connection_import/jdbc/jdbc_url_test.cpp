/*
 * Runs parse_jdbc_url over tables of URLs and compares one flattened line of text per URL, so a
 * single string comparison covers the engine, address, credentials, SSL mode, TLS files and notes.
 * describe() builds that line for both table tests, so a change to its layout has to be repeated
 * in every expected string. The first table holds server URLs that are read, the second mostly
 * SQLite paths, refusals and unsupported engines. The last test calls the lossy percent decoder
 * and the query splitter directly, with input such as a broken escape that the URL parser itself
 * refuses.
 */
#include "engine/connection_import/jdbc/jdbc_url.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesk::engine::connection_import {
namespace {

// One line per outcome, so a table row shows every setting the URL gave.
std::string describe(const JdbcUrlOutcome& outcome) {
  // Refused and unsupported outcomes return early, so std::get below expects JdbcUsable and would
  // throw for any other alternative.
  if (const auto* refused = std::get_if<JdbcRefused>(&outcome)) return fmt::format("refused: {}", refused->reason);
  if (const auto* unsupported = std::get_if<JdbcUnsupported>(&outcome))
    return fmt::format("unsupported: {}", unsupported->engine_name);
  const auto& s = std::get<JdbcUsable>(outcome).settings;
  // An absent value prints as "-" and a present but empty one as nothing, so "pw=-" and "pw=" are
  // different results: "al:@h" gives an empty password, while "password=" in the query gives none.
  const auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  // Host and username go in without opt(), so an empty user name simply shows as "user=".
  std::string text = fmt::format("{} host={} port={} user={} pw={} db={} file={} ssl={}", engine_text(s.engine), s.host,
                                 s.port ? std::to_string(*s.port) : "-", s.username, opt(s.password), opt(s.database),
                                 opt(s.file), ssl_mode_text(s.ssl));
  // The tls part appears once at least one of the three paths is set, in the order CA, client
  // certificate, client key, with "-" for a missing one.
  if (s.tls_ca_file || s.tls_client_cert || s.tls_client_key)
    text += fmt::format(" tls={},{},{}", opt(s.tls_ca_file), opt(s.tls_client_cert), opt(s.tls_client_key));
  for (const auto& note : s.notes) text += " note=" + note;
  return text;
}

// A port that is left out or left empty ("h:") reads as no port, not as the engine's default. SSL
// falls back to prefer when the URL says nothing about it. For PostgreSQL, ssl=true and ssl=1 give
// verify-full with a note, while ssl=TRUE does not switch SSL on.
TEST(JdbcUrl, ServerUrls) {
  struct Case {
    std::string_view url;
    std::string_view read;
  };
  // Several rows fix which setting wins. User info before the host beats the query, but only for
  // the part it has: "ann@h" keeps ann and still takes the query's password. An empty "user="
  // counts as found, so "username=bob" after it is not used, whereas an empty sslmode is passed
  // over and useSSL=false decides. Decoding follows the split at ":": were "a%3Ab" decoded first,
  // the user would end at "a".
  const Case cases[] = {
      {"jdbc:postgresql://db.example:5432/app?sslmode=require",
       "postgres host=db.example port=5432 user= pw=- db=app file=- ssl=require"},
      {"  JDBC:PostgreSQL://h/app ", "postgres host=h port=- user= pw=- db=app file=- ssl=prefer"},
      {"postgres://h/app", "postgres host=h port=- user= pw=- db=app file=- ssl=prefer"},
      {"jdbc:postgresql://h/?ssl=true",
       "postgres host=h port=- user= pw=- db=- file=- ssl=verify-full note=The URL turns SSL on without a mode, "
       "which the PostgreSQL driver treats as verify-full."},
      {"jdbc:postgresql://h?ssl=1",
       "postgres host=h port=- user= pw=- db=- file=- ssl=verify-full note=The URL turns SSL on without a mode, "
       "which the PostgreSQL driver treats as verify-full."},
      {"jdbc:postgresql://h?ssl=TRUE", "postgres host=h port=- user= pw=- db=- file=- ssl=prefer"},
      {"jdbc:postgresql://h?ssl=false", "postgres host=h port=- user= pw=- db=- file=- ssl=prefer"},
      {"jdbc:mysql://[::1]:3307/app", "mysql host=::1 port=3307 user= pw=- db=app file=- ssl=prefer"},
      {"jdbc:mysql://[::1]x/app", "mysql host=::1 port=- user= pw=- db=app file=- ssl=prefer"},
      {"jdbc:mysql://h:/app", "mysql host=h port=- user= pw=- db=app file=- ssl=prefer"},
      {"jdbc:mysql://h:+3306/my%20db;opt=1", "mysql host=h port=3306 user= pw=- db=my db file=- ssl=prefer"},
      // Credentials: decoded alike, the first raw ":" splits, the last "@" ends them.
      {"jdbc:postgresql://a%3Ab:p%2F:w@x@h/d", "postgres host=h port=- user=a:b pw=p/:w@x db=d file=- ssl=prefer"},
      {"jdbc:postgresql://al:@h/d", "postgres host=h port=- user=al pw= db=d file=- ssl=prefer"},
      {"jdbc:postgresql://h/d?user=bob&password=", "postgres host=h port=- user=bob pw=- db=d file=- ssl=prefer"},
      {"jdbc:postgresql://ann@h/d?user=bob&password=s%26t",
       "postgres host=h port=- user=ann pw=s&t db=d file=- ssl=prefer"},
      {"jdbc:postgresql://h/d?user=&username=bob", "postgres host=h port=- user= pw=- db=d file=- ssl=prefer"},
      {"jdbc:mysql://h/?useSSL=false&requireSSL=true", "mysql host=h port=- user= pw=- db=- file=- ssl=off"},
      {"jdbc:mysql://h/?verifyServerCertificate=TRUE", "mysql host=h port=- user= pw=- db=- file=- ssl=verify-ca"},
      {"jdbc:mysql://h/?requireSSL=true", "mysql host=h port=- user= pw=- db=- file=- ssl=require"},
      {"jdbc:mariadb://h/?sslMode=VERIFY_IDENTITY", "mysql host=h port=- user= pw=- db=- file=- ssl=verify-full"},
      {"jdbc:mariadb://h/?SSL-MODE=trust", "mysql host=h port=- user= pw=- db=- file=- ssl=require"},
      {"jdbc:mysql://h/?sslmode=&useSSL=false", "mysql host=h port=- user= pw=- db=- file=- ssl=off"},
      {"jdbc:postgresql://h/?sslrootcert=/ca.pem&sslcert=c.pem&ssl-key=%2Fk.pem&sslmode=verify-ca",
       "postgres host=h port=- user= pw=- db=- file=- ssl=verify-ca tls=/ca.pem,c.pem,/k.pem"},
  };
  // The URL is streamed so that a failing row names itself, and EXPECT_EQ lets the rows after it
  // still run.
  for (const auto& c : cases) EXPECT_EQ(describe(parse_jdbc_url(c.url)), c.read) << c.url;
}

// Where a URL has two faults, the expected reason fixes the order of the checks: "[]:0" reports
// the missing host and not the port, and "%zz%00d" reports the bad escape and not the NUL.
// Decoding happens once: "%2500" becomes the text "%00" and is accepted, while a second pass would
// turn it into a NUL.
TEST(JdbcUrl, SqliteFilesAndEveryRefusal) {
  struct Case {
    std::string_view url;
    std::string_view read;
  };
  // An SQLite path is judged without its query and its lower-case "file:" prefix. "file:?x=1"
  // therefore leaves an empty path, which counts as in-memory, while "FILE:/x" keeps its prefix
  // and so is not absolute.
  const Case cases[] = {
      {"jdbc:sqlite:/Users/a/x.db?mode=ro", "sqlite host= port=- user= pw=- db=- file=/Users/a/x.db ssl=off"},
      {"jdbc:sqlite:file:/tmp/a%20b.db", "sqlite host= port=- user= pw=- db=- file=/tmp/a b.db ssl=off"},
      {"jdbc:sqlite::memory:", "refused: it is an in-memory SQLite database"},
      {"jdbc:sqlite:", "refused: it is an in-memory SQLite database"},
      {"jdbc:sqlite:file:?x=1", "refused: it is an in-memory SQLite database"},
      {"jdbc:sqlite:data.db", "refused: the SQLite file path is not absolute"},
      {"jdbc:sqlite:FILE:/x", "refused: the SQLite file path is not absolute"},
      {"no type here", "refused: the URL has no database type"},
      {"jdbc:postgresql:app", "refused: the URL form is not one VESK reads"},
      {"jdbc:mysql:loadbalance://h/app", "refused: the URL form is not one VESK reads"},
      {"jdbc:postgresql://h1,h2/app", "refused: it lists several hosts"},
      {"jdbc:postgresql://[::1:5432/app", "refused: the host is malformed"},
      {"jdbc:postgresql://:5432/app", "refused: it names no host"},
      {"jdbc:postgresql://[]:0/app", "refused: it names no host"},
      {"jdbc:postgresql://h:0/app", "refused: the port is not valid"},
      {"jdbc:postgresql://h:99999/app", "refused: the port is not valid"},
      {"jdbc:postgresql://h:5x/app", "refused: the port is not valid"},
      {"jdbc:postgresql://h/app?sslmode=bogus", "refused: its SSL mode is not one VESK knows"},
      // Nothing that decodes to a NUL or a "%" of no escape is carried over.
      {"jdbc:postgresql://h/%zz%00d?user=%00", "refused: it holds a % that is not a valid escape"},
      {"jdbc:postgresql://h/d?user=%00", "refused: it holds a NUL character"},
      {"jdbc:mysql://u%00:p@h/d", "refused: it holds a NUL character"},
      {"jdbc:postgresql://h/d%2500", "postgres host=h port=- user= pw=- db=d%00 file=- ssl=prefer"},
      {"jdbc:mysql://h/d?password=50%", "refused: it holds a % that is not a valid escape"},
      {"jdbc:sqlite:/tmp/a%00.db", "refused: it holds a NUL character"},
      {"jdbc:sqlserver://h;databaseName=x", "unsupported: SQL Server"},
      {"jdbc:Oracle:thin:@h:1521:x", "unsupported: Oracle"},
      {"jdbc::x", "unsupported: another database"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_jdbc_url(c.url)), c.read) << c.url;
}

// A "%" without two hex digits after it stays as text and decoding goes on behind it, so "%zz%41"
// gives "%zzA". The byte 0xFF is not UTF-8 and becomes U+FFFD, written here as its three bytes.
TEST(JdbcUrl, PercentDecodingAndQueryParameters) {
  EXPECT_EQ(percent_decode_lossy("a%20b%2fc%"), "a b/c%");
  EXPECT_EQ(percent_decode_lossy("%4"), "%4");
  EXPECT_EQ(percent_decode_lossy("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode_lossy("%FFx"), "\xEF\xBF\xBDx");  // not UTF-8: replaced

  // Six pieces between the "&" signs give four parameters: the empty piece and "flag", which has
  // no "=", are dropped, while "=v" stays with an empty name. A piece splits at its first raw "=",
  // so the encoded one and the later one both end up in the value "x=y=z".
  const auto params = url_query_params("a=1&&flag&B=x%3Dy=z&a=2&=v");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[1], (UrlQueryParam{"B", "x=y=z"}));
  EXPECT_EQ(params[3], (UrlQueryParam{"", "v"}));
  // Lookup ignores case although the stored name stays "B", and the first of two equal names wins:
  // "a" gives 1, not 2.
  EXPECT_EQ(first_param_value(params, {"b"}), "x=y=z");
  EXPECT_EQ(first_param_value(params, {"a"}), "1");
  EXPECT_EQ(first_param_value(params, {"missing"}), std::nullopt);
}

}  // namespace
}  // namespace vesk::engine::connection_import
