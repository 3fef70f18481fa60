INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES ('1', 'Ann "A", Jr.', 't', X'0aff', '{"k": 1}');
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES ('2', 'NULL', 'f', NULL, NULL);
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES ('3', '', NULL, X'', '[]');
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES ('4', '=1+1
it''s \ é', 'TRUE', X'00', '"s"');
