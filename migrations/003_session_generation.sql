-- Each user's sessions carry the generation they were started in; logging out, changing or
-- resetting the password moves it on, which ends every session of the older generation.
BEGIN;
ALTER TABLE users ADD COLUMN session_generation INTEGER NOT NULL DEFAULT 0;
COMMIT;
