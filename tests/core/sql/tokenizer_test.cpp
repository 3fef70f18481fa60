/*
 * Pins down how tokenize_sql cuts SQL into kinds and byte ranges for each dialect and flag
 * setting, and how significant_tokens reduces that list to the tokens that matter, with their
 * lines. Each row of token_cases runs through the tokenizer and then through render, which writes
 * out every token, white space included, so that one string comparison reveals a wrong kind, a
 * moved boundary or a lost byte. Line numbers do not appear in that form and are checked apart
 * through significant_lines.
 */
#include "core/sql/tokenizer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vesk::core {
namespace {

using namespace std::string_view_literals;

// render indexes this array with the numeric value of the kind, so the order must be that of the
// SqlTokenKind enumerators. A new kind needs its name at the matching place, since operator[]
// checks no bounds.
constexpr std::array<std::string_view, 10> kind_names{"Space",  "LineComment", "BlockComment", "Word",      "Number",
                                                      "String", "QuotedIdent", "Parameter",    "Semicolon", "Other"};

// "Word[select] Space[ ] String['a']", with "!" before a versioned token.
std::string render(std::string_view text, const std::vector<SqlToken>& tokens) {
  std::string out;
  for (const SqlToken& t : tokens) {
    // The separator goes between tokens only, so an empty token list renders as an empty string,
    // which is what the "empty" row expects.
    if (!out.empty()) out += ' ';
    if (t.versioned) out += '!';
    out += kind_names[static_cast<std::size_t>(t.kind)];
    out += '[';
    // start and end are byte offsets, the end excluded. The slice is copied as it is, so brackets
    // from the input mix with those added here: "[order]]" in SQLite gives QuotedIdent[[order]]
    // Other[]].
    out += text.substr(t.start, t.end - t.start);
    out += ']';
  }
  return out;
}

struct TokenCase {
  const char* name;
  SqlDialect dialect;
  // Decides whether a backslash shields the next quote in a plain string. MySQL's 'a\'c' is one
  // String with the flag on; with it off the string ends after the backslash, and Word[c] and an
  // open String['] follow. A Postgres E string takes escapes even with the flag off, while an X
  // string goes by the flag.
  bool backslash_escapes;
  // Turns a MySQL double-quoted token from a String into a QuotedIdent. Names take no backslash
  // escapes even if backslash_escapes is on, so "a\"b" falls into three tokens: the name "a\", the
  // word b and an open name.
  bool ansi_quotes;
  // Rows with a NUL byte need the sv suffix here and in tokens. A view built from a plain literal
  // takes its length from the first NUL, so "a\0b" would shrink to "a" and the row would test
  // nothing beyond it.
  std::string_view input;
  // The whole expected list in the form render writes. Numbers take letters and dots but no sign,
  // which is why 1.5e10 is one token and 1e-5 becomes Number[1e] Other[-] Number[5].
  std::string_view tokens;
};

constexpr SqlDialect pg = SqlDialect::Postgres;
constexpr SqlDialect my = SqlDialect::MySql;
constexpr SqlDialect lite = SqlDialect::Sqlite;

const TokenCase token_cases[] = {
    {"empty", pg, false, false, "", ""},
    {"only white space", pg, false, false, " \t\r\n\f\v", "Space[ \t\r\n\f\v]"},
    {"doubled quote", pg, false, false, "select 'it''s'", "Word[select] Space[ ] String['it''s']"},
    {"doubled quote mysql", my, true, false, "select 'it''s'", "Word[select] Space[ ] String['it''s']"},
    {"backslash escape on", my, true, false, R"('a\'c')", R"(String['a\'c'])"},
    {"backslash escape off", my, false, false, R"('a\'c')", R"(String['a\'] Word[c] String['])"},
    {"backslash at the very end", my, true, false, "'a\\", "String['a\\]"},
    {"pg E string escapes always", pg, false, false, R"(E'a\'b' x)", R"(String[E'a\'b'] Space[ ] Word[x])"},
    {"pg e string lower case", pg, false, false, R"(e'\'')", R"(String[e'\''])"},
    {"pg B N X prefixes", pg, false, false, "B'01' n'x' X'ff'", "String[B'01'] Space[ ] String[n'x'] Space[ ] String[X'ff']"},
    {"pg X honours the flag", pg, true, false, R"(x'\'')", R"(String[x'\''])"},
    {"longer word is no prefix", pg, false, false, "ab'c'", "Word[ab] String['c']"},
    {"sqlite blob", lite, false, false, "x'00ff' n'a'", "String[x'00ff'] Space[ ] Word[n] String['a']"},
    {"mysql introducer", my, true, false, "_utf8mb4'x' _'y'", "String[_utf8mb4'x'] Space[ ] Word[_] String['y']"},
    {"mysql introducer needs alnum", my, true, false, "_a$b'x'", "Word[_a$b] String['x']"},
    {"pg introducer is a word", pg, false, false, "_utf8'x'", "Word[_utf8] String['x']"},
    {"pg unicode literal", pg, false, false, R"(U&'d\0061' u&"x""y")", R"(String[U&'d\0061'] Space[ ] QuotedIdent[u&"x""y"])"},
    {"pg U& without quote", pg, false, false, "U&x", "Word[U] Other[&] Word[x]"},
    {"pg dollar quote", pg, false, false, "$fn$ select ';' $fn$;", "String[$fn$ select ';' $fn$] Semicolon[;]"},
    {"pg dollar tag is case sensitive", pg, false, false, "$fn$ x $FN$ y", "String[$fn$ x $FN$ y]"},
    {"pg empty tag unterminated", pg, false, false, "$$ body", "String[$$ body]"},
    {"pg empty tag", pg, false, false, "$$a$b$$", "String[$$a$b$$]"},
    {"pg tag with high bytes", pg, false, false, "$\xc3\xa9$x$\xc3\xa9$", "String[$\xc3\xa9$x$\xc3\xa9$]"},
    {"pg positional parameter", pg, false, false, "$12+$1", "Parameter[$12] Other[+] Parameter[$1]"},
    {"pg dollar without closing tag", pg, false, false, "$ab c", "Other[$] Word[ab] Space[ ] Word[c]"},
    {"pg dollar tag runs to the end", pg, false, false, "$ab", "Other[$] Word[ab]"},
    {"pg dollar inside a word", pg, false, false, "a$b$c", "Word[a$b$c]"},
    {"pg question mark", pg, false, false, "?", "Other[?]"},
    {"mysql question mark then number", my, true, false, "?1", "Parameter[?] Number[1]"},
    {"sqlite named parameter", lite, false, false, "$name$x ?", "Parameter[$name$x] Space[ ] Parameter[?]"},
    // SQLite's variables, token for token as SQLite's own tokenizer cuts them.
    {"sqlite dollar with digits", lite, false, false, "$1 $$a", "Parameter[$1] Space[ ] Parameter[$$a]"},
    {"sqlite lone dollar", lite, false, false, "$ 1", "Other[$] Space[ ] Number[1]"},
    {"sqlite at colon hash names", lite, false, false, "@a :b1 #c$d @1",
     "Parameter[@a] Space[ ] Parameter[:b1] Space[ ] Parameter[#c$d] Space[ ] Parameter[@1]"},
    {"sqlite name swallows a quote in parentheses", lite, false, false, "SELECT @a(');DELETE FROM t;SELECT @b(')",
     "Word[SELECT] Space[ ] Parameter[@a(')] Semicolon[;] Word[DELETE] Space[ ] Word[FROM] Space[ ] Word[t] "
     "Semicolon[;] Word[SELECT] Space[ ] Parameter[@b(')]"},
    {"sqlite parentheses after each sigil", lite, false, false, "#a(x) :a(') $a(\"])",
     "Parameter[#a(x)] Space[ ] Parameter[:a(')] Space[ ] Parameter[$a(\"])]"},
    {"sqlite parentheses end at the first close", lite, false, false, "@a((b)c)",
     "Parameter[@a((b)] Word[c] Other[)]"},
    {"sqlite parentheses cut by white space", lite, false, false, "@a(x y)", "Other[@a(x] Space[ ] Word[y] Other[)]"},
    {"sqlite parentheses open at the end", lite, false, false, "@a('", "Other[@a(']"},
    {"sqlite parentheses need a name", lite, false, false, "@(x) :'a'",
     "Other[@] Other[(] Word[x] Other[)] Space[ ] Other[:] String['a']"},
    {"sqlite double colon continues a name", lite, false, false, "$a::b(') @a::b :a::b #a::",
     "Parameter[$a::b(')] Space[ ] Parameter[@a::b] Space[ ] Parameter[:a::b] Space[ ] Parameter[#a::]"},
    {"sqlite double colon alone is no name", lite, false, false, "$::a $:: $a:b $a:::b",
     "Parameter[$::a] Space[ ] Other[$::] Space[ ] Parameter[$a] Parameter[:b] Space[ ] Parameter[$a::] "
     "Parameter[:b]"},
    {"sqlite numbered variable", lite, false, false, "?12 ?1a ?", "Parameter[?12] Space[ ] Parameter[?1] Word[a] "
     "Space[ ] Parameter[?]"},
    {"sqlite name after a word", lite, false, false, "x:a", "Word[x] Parameter[:a]"},
    {"hash is a comment in mysql only", my, true, false, "#a(')\nx", "LineComment[#a(')] Space[\n] Word[x]"},
    {"variables stay apart in postgres", pg, false, false, "@a(') #b", "Other[@] Word[a] Other[(] String[') #b]"},
    {"mysql dollar", my, true, false, "$x", "Other[$] Word[x]"},
    {"colon and at sign", pg, false, false, ":name @v", "Other[:] Word[name] Space[ ] Other[@] Word[v]"},
    {"pg nested block comment", pg, false, false, "/* a /* b */ c */ x", "BlockComment[/* a /* b */ c */] Space[ ] Word[x]"},
    {"mysql comments do not nest", my, true, false, "/* a /* b */ c */ x",
     "BlockComment[/* a /* b */] Space[ ] Word[c] Space[ ] Other[*] Other[/] Space[ ] Word[x]"},
    {"sqlite comments do not nest", lite, false, false, "/* a /* b */ c", "BlockComment[/* a /* b */] Space[ ] Word[c]"},
    {"unterminated block comment", pg, false, false, "/* a /* b */", "BlockComment[/* a /* b */]"},
    {"empty block comment", my, true, false, "/**/x", "BlockComment[/**/] Word[x]"},
    {"pg line comment ends at CR", pg, false, false, "-- a\r\nx", "LineComment[-- a] Space[\r\n] Word[x]"},
    {"sqlite line comment keeps CR", lite, false, false, "-- a\r\nx", "LineComment[-- a\r] Space[\n] Word[x]"},
    {"mysql dashes need a space", my, true, false, "--x", "Other[-] Other[-] Word[x]"},
    {"mysql dash comment", my, true, false, "-- x\ny", "LineComment[-- x] Space[\n] Word[y]"},
    {"mysql dashes at the end", my, true, false, "--", "LineComment[--]"},
    {"mysql dashes then control byte", my, true, false, "--\x01x", "LineComment[--\x01x]"},
    {"pg dashes without space", pg, false, false, "--x", "LineComment[--x]"},
    {"mysql hash comment", my, true, false, "# a\nb", "LineComment[# a] Space[\n] Word[b]"},
    {"pg hash", pg, false, false, "#a", "Other[#] Word[a]"},
    {"mysql versioned comment", my, true, false, "/*!40101 SET NAMES utf8 */;",
     "!BlockComment[/*!40101] !Space[ ] !Word[SET] !Space[ ] !Word[NAMES] !Space[ ] !Word[utf8] !Space[ ] "
     "!BlockComment[*/] Semicolon[;]"},
    {"mariadb versioned comment", my, true, false, "/*M!100101 x*/", "!BlockComment[/*M!100101] !Space[ ] !Word[x] !BlockComment[*/]"},
    {"lower m is ordinary", my, true, false, "/*m!1 x*/", "BlockComment[/*m!1 x*/]"},
    {"versioned comment unterminated", my, true, false, "/*! a", "!BlockComment[/*!] !Space[ ] !Word[a]"},
    {"star outside versioned comment", my, true, false, "a */", "Word[a] Space[ ] Other[*] Other[/]"},
    {"versioned comment holds a string", my, true, false, "/*!1 '*/' */x",
     "!BlockComment[/*!1] !Space[ ] !String['*/'] !Space[ ] !BlockComment[*/] Word[x]"},
    {"pg versioned opener is a comment", pg, false, false, "/*!1 x */", "BlockComment[/*!1 x */]"},
    {"mysql double quote is a string", my, true, false, R"("a\"b")", R"(String["a\"b"])"},
    {"mysql ansi quotes", my, true, true, R"("a\"b")", R"(QuotedIdent["a\"] Word[b] QuotedIdent["])"},
    {"pg double quote", pg, true, false, R"("a""b")", R"(QuotedIdent["a""b"])"},
    {"backquote", my, true, false, "`a``b`", "QuotedIdent[`a``b`]"},
    {"sqlite backquote", lite, false, false, "`a`", "QuotedIdent[`a`]"},
    {"pg backquote", pg, false, false, "`a", "Other[`] Word[a]"},
    {"sqlite brackets", lite, false, false, "[order]]", "QuotedIdent[[order]] Other[]]"},
    {"sqlite bracket at the end", lite, false, false, "[", "QuotedIdent[[]"},
    {"pg bracket", pg, false, false, "a[1]", "Word[a] Other[[] Number[1] Other[]]"},
    {"unterminated string", pg, false, false, "'abc", "String['abc]"},
    {"numbers", pg, false, false, "1.5e10 1e-5 0x1F", "Number[1.5e10] Space[ ] Number[1e] Other[-] Number[5] Space[ ] Number[0x1F]"},
    {"leading dot", pg, false, false, ".5", "Other[.] Number[5]"},
    {"high bytes make words", pg, false, false, "\xc3\xa9t\xc3\xa9 x", "Word[\xc3\xa9t\xc3\xa9] Space[ ] Word[x]"},
    {"punctuation is one byte each", pg, false, false, "a<>=b;", "Word[a] Other[<] Other[>] Other[=] Word[b] Semicolon[;]"},
    {"nul byte", pg, false, false, "a\0b"sv, "Word[a] Other[\0] Word[b]"sv},
    // Longer than one step of the scans, with the escape, the quote or the
    // end of the run on either side of a step's edge.
    {"long string with escapes", my, true, false, R"('abcdefghijklmn\'opqrstuvwxyz\\'x)",
     R"(String['abcdefghijklmn\'opqrstuvwxyz\\'] Word[x])"},
    {"long string with a backslash at the end", my, true, false, R"('aaaaaaaaaaaaaa\'b' 'cccccccccccccccc\)",
     R"(String['aaaaaaaaaaaaaa\'b'] Space[ ] String['cccccccccccccccc\])"},
    {"long string without escapes", pg, false, false, R"('0123456789012345''6789' '0123456789012345\')",
     R"(String['0123456789012345''6789'] Space[ ] String['0123456789012345\'])"},
    {"long string with a nul byte", lite, false, false, "'abcdefghijklmnopqrst\0uvw' x"sv,
     "String['abcdefghijklmnopqrst\0uvw'] Space[ ] Word[x]"sv},
    {"long numbers", pg, false, false, "12345678901234567890.5e10x+1 1234567890123456",
     "Number[12345678901234567890.5e10x] Other[+] Number[1] Space[ ] Number[1234567890123456]"},
    {"long words", pg, false, false, "abcdefghij_klmnop$qr\xc3\xa9stu(1) ABCDEFGHIJKLMNOPQRSTUV",
     "Word[abcdefghij_klmnop$qr\xc3\xa9stu] Other[(] Number[1] Other[)] Space[ ] Word[ABCDEFGHIJKLMNOPQRSTUV]"},
    {"long quoted names", my, true, false, "`abcdefghijklmnopq\nr`` s` \"abcdefghijklmnop\\\"q\"",
     "QuotedIdent[`abcdefghijklmnopq\nr`` s`] Space[ ] String[\"abcdefghijklmnop\\\"q\"]"},
};

TEST(TokenizeSql, TokenTables) {
  for (const TokenCase& c : token_cases) {
    // Names the row in a failure message, which matters because inputs with control bytes are hard
    // to recognize there.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.input, tokenize_sql(c.input, c.dialect, c.backslash_escapes, c.ansi_quotes)), c.tokens);
  }
}

using TokenLines = std::vector<std::pair<std::string_view, std::uint32_t>>;

// Reduces each token to its text and line, so that the expectations below need not repeat the
// kinds. ANSI quotes stay off, which makes the double-quoted text in the MySQL check a string.
TokenLines significant_lines(std::string_view text, SqlDialect dialect, bool backslash_escapes) {
  TokenLines lines;
  for (const TokenText& t : significant_tokens(text, tokenize_sql(text, dialect, backslash_escapes, false))) {
    lines.emplace_back(t.text, t.line);
  }
  return lines;
}

TEST(TokenizeSql, LinesCountLineFeedsBeforeEachToken) {
  EXPECT_EQ(significant_lines("a\r\nb 'x\ny\n' c /* \n */ d\n\re", SqlDialect::Postgres, false),
            (TokenLines{{"a", 1}, {"b", 2}, {"'x\ny\n'", 2}, {"c", 4}, {"d", 5}, {"e", 6}}));
  // Literals longer than one step of the scan, a line feed after a backslash.
  EXPECT_EQ(significant_lines("'aaaaaaaaaaaaaaaaaaaa\\\nb\nc' d \"eeeeeeeeeeeeeeeeeeee\nf\" g", SqlDialect::MySql, true),
            (TokenLines{{"'aaaaaaaaaaaaaaaaaaaa\\\nb\nc'", 1}, {"d", 3}, {"\"eeeeeeeeeeeeeeeeeeee\nf\"", 3}, {"g", 4}}));
}

TEST(TokenizeSql, SignificantTokensDropTriviaAndKeepKinds) {
  const std::string_view text = "select /* c */ $1, -- x\n 'a';";
  const std::vector<TokenText> got = significant_tokens(text, tokenize_sql(text, SqlDialect::Postgres, false, false));
  const std::vector<TokenText> expected{{"select", 1, SqlTokenKind::Word},
                                        {"$1", 1, SqlTokenKind::Parameter},
                                        {",", 1, SqlTokenKind::Other},
                                        {"'a'", 2, SqlTokenKind::String},
                                        {";", 2, SqlTokenKind::Semicolon}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vesk::core
