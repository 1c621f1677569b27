-- Placeholder: accounts with fills of cross and isolated margin on one symbol are marked here.
SELECT 1;
