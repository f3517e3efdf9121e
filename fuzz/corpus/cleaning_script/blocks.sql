CREATE OR ALTER TRIGGER T1 FOR K ACTIVE BEFORE INSERT AS
BEGIN
  IF (NEW.K_ID IS NULL) THEN NEW.K_ID = 1;
  CASE WHEN 1 = 1 THEN 1 END;
END;
^
EXECUTE PROCEDURE P('a;b', "q;");
^
select * from T where X = q'{it's}'; /* c; */ -- d;
delete from T;
  ^ not a separator
^tail