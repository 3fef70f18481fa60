// Splitting a 50 MB dump of each dialect, in MB/s: finding where each
// statement lies, which every split does before a caller copies any
// statement out. The anchor is SQLite's own statement scanner
// (sqlite3_complete) run over the same text: the speed of a lexer that keeps
// nothing.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <string>

#include "core/sql/statement_splitter.h"

namespace {

using vesk::core::SqlDialect;

// A lower bound, not the exact size: the generators test it only between tables, so a dump
// overshoots by up to one table's text. Rates are therefore worked out from the real text size.
constexpr std::size_t dump_size = 50'000'000;

// Notes for the PostgreSQL and SQLite dumps. They put semicolons, comment marks and a real line
// break inside string literals, where none of them may end a statement or open a comment. They are
// pasted between single quotes unescaped, so a note must not contain one.
std::string row_note(int row) {
  switch (row % 4) {
    case 0: return "plain text";
    case 1: return "with a semicolon; inside";
    case 2: return "with -- dashes and /* a star */";
    default: return "line one\nline two";
  }
}

// The function at the top is one statement despite its many semicolons, because they lie between
// the $$ marks, one of them in a line comment as well.
std::string postgres_dump() {
  std::string out =
      "--\n-- PostgreSQL database dump\n--\n\nSET statement_timeout = 0;\nSET client_encoding = 'UTF8';\n"
      "SET standard_conforming_strings = on;\n"
      "CREATE FUNCTION public.touch() RETURNS trigger\n    LANGUAGE plpgsql\n    AS $$\nBEGIN\n"
      "  NEW.updated_at := now(); -- keep ';' inside\n  RETURN NEW;\nEND;\n$$;\n\n";
  for (int table = 0; out.size() < dump_size; ++table) {
    out += fmt::format(
        "CREATE TABLE public.items_{0} (\n    id integer NOT NULL,\n    name text,\n    price numeric(10,2),\n"
        "    note text,\n    created timestamp with time zone DEFAULT now()\n);\n\n"
        "COMMENT ON TABLE public.items_{0} IS 'Items; batch {0}';\n\n",
        table);
    // 20 batches of 100 rows give each table 2,000 rows in 20 INSERT statements.
    for (int batch = 0; batch < 20; ++batch) {
      out += fmt::format("INSERT INTO public.items_{} (id, name, price, note, created) VALUES\n", table);
      for (int row = 0; row < 100; ++row) {
        const int id = batch * 100 + row;
        // Batch 3, row 7 has id 307 and becomes (307, 'name 307', 307.07, ...) with the day 307 %
        // 28 + 1 = 28. Days stay within 1 to 28, and only row 99 closes the statement.
        out += fmt::format("\t({}, 'name {}', {}.{:02}, '{}', '2024-01-{:02} 10:00:00+00'){}\n", id, id, id % 997,
                           id % 100, row_note(id), id % 28 + 1, row == 99 ? ";" : ",");
      }
    }
    out += fmt::format("\n/* keys */\nALTER TABLE ONLY public.items_{0}\n    ADD CONSTRAINT items_{0}_pkey PRIMARY KEY (id);\n\n",
                       table);
  }
  return out;
}

// The doubled backslashes leave real ones in the dump: case 1 reads it\'s \"quoted\"; so a scanner
// that ignored backslash escapes would end the string early and split at the semicolon. The
// default case holds a backslash and an n, not a line break.
std::string mysql_note(int row) {
  switch (row % 4) {
    case 0: return "plain text";
    case 1: return "it\\'s \\\"quoted\\\"; with a semicolon";
    case 2: return "with -- dashes and /* a star */";
    default: return "line one\\nline two";
  }
}

std::string mysql_dump() {
  std::string out =
      "-- MySQL dump 10.13\n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
      "/*!40103 SET TIME_ZONE='+00:00' */;\n/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n\n";
  for (int table = 0; out.size() < dump_size; ++table) {
    out += fmt::format(
        "--\n-- Table structure for table `items_{0}`\n--\n\nDROP TABLE IF EXISTS `items_{0}`;\n"
        "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
        "CREATE TABLE `items_{0}` (\n  `id` int NOT NULL AUTO_INCREMENT,\n  `name` varchar(100) DEFAULT NULL,\n"
        "  `price` decimal(10,2) DEFAULT NULL,\n  `note` text,\n  `created` datetime DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n"
        "LOCK TABLES `items_{0}` WRITE;\n/*!40000 ALTER TABLE `items_{0}` DISABLE KEYS */;\n",
        table);
    // 10 batches of 200 rows, with no line break until the last row: few statements, but very long
    // lines.
    for (int batch = 0; batch < 10; ++batch) {
      out += fmt::format("INSERT INTO `items_{}` VALUES ", table);
      for (int row = 0; row < 200; ++row) {
        const int id = batch * 200 + row;
        out += fmt::format("({},'name {}',{}.{:02},'{}','2024-01-{:02} 10:00:00'){}", id, id, id % 997, id % 100,
                           mysql_note(id), id % 28 + 1, row == 199 ? ";\n" : ",");
      }
    }
    out += fmt::format("/*!40000 ALTER TABLE `items_{0}` ENABLE KEYS */;\nUNLOCK TABLES;\n", table);
    // Tables 0, 10, 20 and so on get a trigger. Between the DELIMITER lines only ;; ends a
    // statement, so the semicolons in the body do not count. The second DELIMITER must restore the
    // single semicolon, or the next table's statements would run together.
    if (table % 10 == 0) {
      out += fmt::format(
          "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\nDELIMITER ;;\n"
          "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `trg_{0}` BEFORE INSERT ON "
          "`items_{0}` FOR EACH ROW BEGIN\n  IF NEW.name IS NULL THEN\n    SET NEW.name = 'unnamed; yet';\n"
          "  END IF;\nEND */;;\nDELIMITER ;\n\n",
          table);
    }
  }
  return out;
}

std::string sqlite_dump() {
  std::string out = "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n";
  for (int table = 0; out.size() < dump_size; ++table) {
    out += fmt::format(
        "CREATE TABLE items_{0}(id INTEGER PRIMARY KEY, name TEXT, price REAL, note TEXT, data BLOB);\n", table);
    // One INSERT per row, so this dump has about a hundred times as many statements per table as
    // the PostgreSQL one, each of them short.
    for (int id = 0; id < 2000; ++id) {
      // The id fills four hex digits, so 307 gives X'00ff0133'. The highest id, 1999, is 07cf and
      // still fits, which keeps the digit count even, as a blob literal requires.
      out += fmt::format("INSERT INTO items_{} VALUES({},'name {}',{}.{},'{}',X'00ff{:04x}');\n", table, id, id,
                         id % 997, id % 10, row_note(id), id);
    }
    // The trigger is one statement up to END; although a semicolon stands in its string and
    // another ends the UPDATE.
    out += fmt::format(
        "CREATE TRIGGER trg_{0} AFTER UPDATE ON items_{0} BEGIN\n  UPDATE items_{0} SET name = 'x;' WHERE id = "
        "NEW.id;\nEND;\n",
        table);
  }
  return out + "COMMIT;\n";
}

// The array order must match the numeric values of SqlDialect, since the dialect is the index. The
// first call builds all three dumps, even if one is wanted, and they stay in memory until exit.
const std::string& dump(SqlDialect dialect) {
  static const std::array<std::string, 3> dumps{postgres_dump(), mysql_dump(), sqlite_dump()};
  return dumps[static_cast<std::size_t>(dialect)];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The anchor runs beside each split, and the fastest of each side counts:
// on a loaded machine both sides then meet the same moments, where a few
// anchor runs taken at once could all fall on a busy or a quiet one.
void split_dump(benchmark::State& state) {
  const auto dialect = static_cast<SqlDialect>(state.range(0));
  const std::string& text = dump(dialect);

  double anchor_seconds = 0;
  double split_seconds = 0;
  std::size_t statements = 0;
  for (auto _ : state) {
    const auto anchor_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
    const double anchor = seconds_since(anchor_start);
    // 0 means nothing measured yet, so the first run is taken as it is.
    if (anchor_seconds == 0 || anchor < anchor_seconds) anchor_seconds = anchor;

    const auto start = std::chrono::steady_clock::now();
    const auto result = vesk::core::split_statement_spans(text, dialect, dialect == SqlDialect::MySql, false);
    // The clock stops before `result` is destroyed, so freeing the spans is not counted.
    const double seconds = seconds_since(start);
    if (split_seconds == 0 || seconds < split_seconds) split_seconds = seconds;
    statements = result.size();
    benchmark::DoNotOptimize(result.data());
    // Only the split is reported as the iteration's time; the anchor in the same loop stays out of
    // it. This works together with UseManualTime at the registration.
    state.SetIterationTime(seconds);
  }
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  // kIsRate divides by the total measured time, so this is the mean speed over all iterations,
  // unlike the two anchor figures, which use the fastest runs.
  state.counters["MB/s"] =
      benchmark::Counter(megabytes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["statements"] = static_cast<double>(statements);
  // With 50 MB, an anchor of 0.2 s gives 250 MB/s here; a fastest split of 0.1 s then makes
  // `vs_anchor` 2, meaning twice the anchor's speed.
  state.counters["anchor_MB/s"] = megabytes / anchor_seconds;
  // Fastest split against fastest anchor.
  state.counters["vs_anchor"] = (split_seconds > 0 && anchor_seconds > 0) ? anchor_seconds / split_seconds : 0;
  state.SetLabel(std::string(vesk::core::engine_kind_label(dialect)));
}

// The arguments are SqlDialect values and index the dumps. The two seconds are counted in manual
// time, so the anchor runs come on top.
BENCHMARK(split_dump)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

}  // namespace
