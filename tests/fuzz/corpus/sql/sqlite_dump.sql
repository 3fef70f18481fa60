PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE "order lines"(id INTEGER PRIMARY KEY, note TEXT DEFAULT 'it''s; here', data BLOB);
INSERT INTO "order lines" VALUES(1,'a;b',X'00ff');
INSERT INTO "order lines" VALUES(2,NULL,NULL);
CREATE TRIGGER t AFTER INSERT ON "order lines" BEGIN
  UPDATE "order lines" SET note = 'x;' WHERE id = NEW.id;
END;
CREATE VIEW v AS SELECT [id], `note` FROM "order lines" -- tail comment
;
COMMIT;
