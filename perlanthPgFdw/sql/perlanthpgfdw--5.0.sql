-- Handler, validator and wrapper of the search foreign data wrapper.
\echo Use "CREATE EXTENSION perlanthpgfdw" to load this file. \quit

CREATE FUNCTION perlanthpgfdw_handler()
RETURNS fdw_handler
AS 'MODULE_PATHNAME', 'perlanthpgfdwinterfacehandler'
LANGUAGE C STRICT;

CREATE FUNCTION perlanthpgfdw_validator(text[], oid)
RETURNS void
AS 'MODULE_PATHNAME', 'perlanthpgfdwinterfacevalidator'
LANGUAGE C STRICT;

CREATE FOREIGN DATA WRAPPER perlanthpgfdw
  HANDLER perlanthpgfdw_handler
  VALIDATOR perlanthpgfdw_validator;
