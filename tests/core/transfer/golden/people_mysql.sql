SET time_zone = '+00:00';
INSERT INTO `app`.`people` (`id`, `name, full`, `flag`, `data`, `doc`) VALUES (CONVERT(X'31' USING utf8mb4), CONVERT(X'416e6e202241222c204a722e' USING utf8mb4), CONVERT(X'74' USING utf8mb4), X'0aff', CONVERT(X'7b226b223a20317d' USING utf8mb4));
INSERT INTO `app`.`people` (`id`, `name, full`, `flag`, `data`, `doc`) VALUES (CONVERT(X'32' USING utf8mb4), CONVERT(X'4e554c4c' USING utf8mb4), CONVERT(X'66' USING utf8mb4), NULL, NULL);
INSERT INTO `app`.`people` (`id`, `name, full`, `flag`, `data`, `doc`) VALUES (CONVERT(X'33' USING utf8mb4), CONVERT(X'' USING utf8mb4), NULL, X'', CONVERT(X'5b5d' USING utf8mb4));
INSERT INTO `app`.`people` (`id`, `name, full`, `flag`, `data`, `doc`) VALUES (CONVERT(X'34' USING utf8mb4), CONVERT(X'3d312b310a69742773205c20c3a9' USING utf8mb4), CONVERT(X'54525545' USING utf8mb4), X'00', CONVERT(X'227322' USING utf8mb4));
