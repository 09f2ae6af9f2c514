-- Rules are tried in one order the user sets: a position per rule, counted per reference owner
-- (the shared set '' and, in per-user mode, each user). Existing rules keep the order they were
-- tried in so far: category rules in the order they were stored, subcategory rules longest
-- text first. A rule written without a position goes to the end of its owner's list.
BEGIN;

ALTER TABLE keyword_category ADD COLUMN position INTEGER;
ALTER TABLE keyword_subcategory ADD COLUMN position INTEGER;

UPDATE keyword_category SET position = (
    SELECT ordered.n FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY user_id ORDER BY id) AS n FROM keyword_category) AS ordered
    WHERE ordered.id = keyword_category.id);

UPDATE keyword_subcategory SET position = (
    SELECT ordered.n
    FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY user_id ORDER BY LENGTH(schluesselwort) DESC, id) AS n FROM keyword_subcategory) AS ordered
    WHERE ordered.id = keyword_subcategory.id);

CREATE INDEX ix_keyword_category_position ON keyword_category (user_id, position);
CREATE INDEX ix_keyword_subcategory_position ON keyword_subcategory (user_id, position);

CREATE TRIGGER keyword_category_position_at_end AFTER INSERT ON keyword_category
FOR EACH ROW WHEN NEW.position IS NULL
BEGIN
    UPDATE keyword_category SET position = (SELECT COALESCE(MAX(position), 0) + 1 FROM keyword_category WHERE user_id = NEW.user_id)
    WHERE id = NEW.id;
END;

CREATE TRIGGER keyword_subcategory_position_at_end AFTER INSERT ON keyword_subcategory
FOR EACH ROW WHEN NEW.position IS NULL
BEGIN
    UPDATE keyword_subcategory SET position = (SELECT COALESCE(MAX(position), 0) + 1 FROM keyword_subcategory WHERE user_id = NEW.user_id)
    WHERE id = NEW.id;
END;

COMMIT;
