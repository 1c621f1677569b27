ALTER TABLE executions ADD COLUMN closed_by_stop INTEGER;
