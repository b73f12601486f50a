-- Build database 10.0 to 11.0. Every row of the build properties must hold "buildversion" '10.0':
-- an empty table or a row without the key is refused, as is one already at '11.0'.
DO $$
DECLARE
  found RECORD;
BEGIN
  SELECT count(*) AS total,
         count(*) FILTER (WHERE jsondata->>'buildversion' = '10.0') AS current
    INTO found
    FROM "Skimwave"."BuildProperties";
  IF found.total = 0 OR found.current <> found.total THEN
    RAISE EXCEPTION 'Invalid input version';
  END IF;
  UPDATE "Skimwave"."BuildProperties"
     SET jsondata = ((jsondata::jsonb - 'buildversion') || jsonb_build_object('buildversion', '11.0'))::json;
  ALTER TABLE IF EXISTS "Skimwave"."BuildProperties" ALTER COLUMN id DROP DEFAULT;
  ALTER TABLE IF EXISTS "Skimwave"."BuildProperties" ALTER COLUMN jsondata DROP NOT NULL;
END
$$;
