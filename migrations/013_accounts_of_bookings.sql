-- Every account a booking names is an account of its owner. An account is known by its IBAN, or
-- by the text the bank file gave where it has none (kept in `iban`; an account made by hand without
-- an IBAN is known by its name); `name` is the display name the user chooses ('' until then). The currency is
-- EUR unless the reader put another one behind the account text ("CH93… CHF", "Revolut USD"),
-- and the opening balance is unknown (NULL) until the user or a statement file gives one.
BEGIN;

ALTER TABLE konten ADD COLUMN waehrung TEXT NOT NULL DEFAULT 'EUR';
ALTER TABLE konten ADD COLUMN anfangssaldo REAL;

INSERT INTO konten (name, beschreibung, iban, user_id, waehrung)
SELECT '', '', seen.konto, seen.user_id,
       CASE WHEN length(seen.konto) > 4 AND substr(seen.konto, -4, 1) = ' '
                 AND substr(seen.konto, -3) IN ('CHF', 'USD', 'GBP', 'PLN', 'CZK', 'SEK', 'NOK', 'DKK', 'HUF', 'RON', 'BGN',
                                                'TRY', 'JPY', 'CNY', 'CAD', 'AUD', 'NZD', 'HKD', 'SGD', 'ZAR', 'MXN', 'ILS',
                                                'INR', 'THB', 'AED', 'ISK')
            THEN substr(seen.konto, -3) ELSE 'EUR' END
FROM (SELECT DISTINCT user_id, konto FROM buchungen WHERE user_id IS NOT NULL AND IFNULL(konto, '') <> '') AS seen
WHERE NOT EXISTS (SELECT 1 FROM konten AS k WHERE k.user_id = seen.user_id AND (k.iban = seen.konto OR k.name = seen.konto))
ORDER BY seen.user_id, seen.konto;

CREATE INDEX ix_konten_owner_iban ON konten (user_id, iban);

COMMIT;
