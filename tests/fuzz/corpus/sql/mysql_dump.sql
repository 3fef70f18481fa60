-- MariaDB dump 10.19
/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40103 SET TIME_ZONE='+00:00' */;
DROP TABLE IF EXISTS `order lines`;
CREATE TABLE `order lines` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `note` varchar(200) DEFAULT 'it\'s; here',
  `data` longblob,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
LOCK TABLES `order lines` WRITE;
INSERT INTO `order lines` VALUES (1,'a \\ backslash; \"x\"',_binary '\0\Z'),(2,NULL,0x00FF);
UNLOCK TABLES;
DELIMITER ;;
CREATE PROCEDURE `p`()
BEGIN
  SELECT 1; # hash comment
  SELECT "double; quoted";
END ;;
DELIMITER ;
/*!50003 CREATE TRIGGER t BEFORE INSERT ON `order lines` FOR EACH ROW SET NEW.id = NEW.id */;
