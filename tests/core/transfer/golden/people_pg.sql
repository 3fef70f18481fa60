SET client_encoding = 'UTF8';
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") OVERRIDING SYSTEM VALUE VALUES (E'1', E'Ann "A", Jr.', E't', decode('0aff','hex'), E'{"k": 1}');
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") OVERRIDING SYSTEM VALUE VALUES (E'2', E'NULL', E'f', NULL, NULL);
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") OVERRIDING SYSTEM VALUE VALUES (E'3', E'', NULL, decode('','hex'), E'[]');
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") OVERRIDING SYSTEM VALUE VALUES (E'4', E'=1+1
it''s \\ é', E'TRUE', decode('00','hex'), E'"s"');
