-- Keystore schema, version 1. Runs inside one transaction on an empty database;
-- the caller sets user_version.
--
-- Frozen: this script has shipped, and keystores made by it exist. Never edit it;
-- a change to the schema is a new numbered script (2.sql, ...) that brings a
-- keystore of the version before up to its own, with Document::kSchemaVersion
-- raised to match and the new script's SHA-256 recorded in
-- tests/document/ShippedSchemasTest.cpp.

CREATE TABLE folders (
    folder_uuid TEXT NOT NULL PRIMARY KEY,
    path TEXT NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE certificates (
    thumbprint TEXT NOT NULL PRIMARY KEY,
    created REAL,
    last_updated REAL,
    key_thumbprint TEXT,
    issuer_dn TEXT,
    subject_dn TEXT,
    issuer_cn TEXT,
    subject_cn TEXT,
    description TEXT NOT NULL DEFAULT '',
    expires REAL,
    pem TEXT
);
-- The certificates list reads rows in expiry order and searches these columns;
-- one covering index serves both.
CREATE INDEX certificates_by_expiry ON certificates (expires, thumbprint, key_thumbprint, subject_cn);
CREATE INDEX certificates_by_key ON certificates (key_thumbprint);
CREATE INDEX certificates_by_subject ON certificates (subject_dn);

CREATE TABLE private_keys (
    key_uuid TEXT NOT NULL PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    type TEXT,
    key_size INTEGER,
    thumbprint TEXT,
    pem TEXT,
    created REAL,
    last_updated REAL
);
-- The keys list reads rows in label order and searches these columns; the index
-- covers the search, so only matching rows are read from the table.
CREATE INDEX private_keys_by_label ON private_keys (label, description, thumbprint, key_uuid);
CREATE INDEX private_keys_by_thumbprint ON private_keys (thumbprint);

CREATE TABLE signing_requests (
    request_uuid TEXT NOT NULL PRIMARY KEY,
    created REAL,
    key_thumbprint TEXT,
    common_name TEXT,
    alternate_names TEXT,
    organization TEXT,
    organizational_unit TEXT,
    country TEXT,
    email_address TEXT,
    locality TEXT,
    state TEXT,
    pem TEXT
);
CREATE INDEX signing_requests_by_key ON signing_requests (key_thumbprint, created);

CREATE TABLE certificate_folders (
    folder_uuid TEXT NOT NULL REFERENCES folders (folder_uuid) ON DELETE CASCADE,
    thumbprint TEXT NOT NULL REFERENCES certificates (thumbprint) ON DELETE CASCADE,
    PRIMARY KEY (folder_uuid, thumbprint)
) WITHOUT ROWID;
CREATE INDEX certificate_folders_by_item ON certificate_folders (thumbprint);

CREATE TABLE private_key_folders (
    folder_uuid TEXT NOT NULL REFERENCES folders (folder_uuid) ON DELETE CASCADE,
    key_uuid TEXT NOT NULL REFERENCES private_keys (key_uuid) ON DELETE CASCADE,
    PRIMARY KEY (folder_uuid, key_uuid)
) WITHOUT ROWID;
CREATE INDEX private_key_folders_by_item ON private_key_folders (key_uuid);

CREATE TABLE signing_request_folders (
    folder_uuid TEXT NOT NULL REFERENCES folders (folder_uuid) ON DELETE CASCADE,
    request_uuid TEXT NOT NULL REFERENCES signing_requests (request_uuid) ON DELETE CASCADE,
    PRIMARY KEY (folder_uuid, request_uuid)
) WITHOUT ROWID;
CREATE INDEX signing_request_folders_by_item ON signing_request_folders (request_uuid);
