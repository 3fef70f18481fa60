INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES (CAST(X'31' AS TEXT), CAST(X'416e6e202241222c204a722e' AS TEXT), CAST(X'74' AS TEXT), X'0aff', CAST(X'7b226b223a20317d' AS TEXT));
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES (CAST(X'32' AS TEXT), CAST(X'4e554c4c' AS TEXT), CAST(X'66' AS TEXT), NULL, NULL);
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES (CAST(X'33' AS TEXT), CAST(X'' AS TEXT), NULL, X'', CAST(X'5b5d' AS TEXT));
INSERT INTO "app"."people" ("id", "name, full", "flag", "data", "doc") VALUES (CAST(X'34' AS TEXT), CAST(X'3d312b310a69742773205c20c3a9' AS TEXT), CAST(X'54525545' AS TEXT), X'00', CAST(X'227322' AS TEXT));
