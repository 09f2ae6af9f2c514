-- Subcategory rules belong to a reference owner like category rules: the shared set ('') or, in
-- per-user mode, one user. The rules stored so far served everyone, so every user and every
-- owner of reference data keeps a copy of them, and the shared set keeps the originals (with
-- their ids).
BEGIN;

CREATE TABLE keyword_subcategory_owned (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    schluesselwort  TEXT NOT NULL,
    kategorie       TEXT NOT NULL,
    unterkategorie  TEXT NOT NULL,
    user_id         TEXT NOT NULL DEFAULT '',
    UNIQUE (schluesselwort, kategorie, user_id)
);

INSERT INTO keyword_subcategory_owned (id, schluesselwort, kategorie, unterkategorie, user_id)
SELECT id, schluesselwort, kategorie, unterkategorie, '' FROM keyword_subcategory;

INSERT INTO keyword_subcategory_owned (schluesselwort, kategorie, unterkategorie, user_id)
SELECT rule.schluesselwort, rule.kategorie, rule.unterkategorie, owner.user_id
FROM keyword_subcategory AS rule
CROSS JOIN (SELECT CAST(id AS TEXT) AS user_id FROM users WHERE id <> ''
            UNION SELECT user_id FROM category WHERE user_id <> ''
            UNION SELECT user_id FROM subcategory WHERE user_id <> ''
            UNION SELECT user_id FROM keyword_category WHERE user_id <> '') AS owner
ORDER BY owner.user_id, rule.id;

DROP TABLE keyword_subcategory;
ALTER TABLE keyword_subcategory_owned RENAME TO keyword_subcategory;
CREATE INDEX ix_keyword_subcategory_owner ON keyword_subcategory (user_id, kategorie);

COMMIT;
