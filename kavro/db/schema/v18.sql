-- Placeholder: accounts whose trades hold a cost in another currency are marked here.
SELECT 1;
