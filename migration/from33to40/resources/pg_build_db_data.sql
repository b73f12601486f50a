-- Build database 9.1 to 10.0: the statements join with the build database step.
SELECT 1;
