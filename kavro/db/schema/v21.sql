-- Placeholder: step 21 belongs to another change.
SELECT 1;
