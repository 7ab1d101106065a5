#pragma once

class SQLiteDatabase;

// Connects a keystore's connection (its file and key set beforehand; none for a
// keystore in memory), unless it is connected already, and applies the settings
// every keystore connection runs with: foreign keys on, write-ahead journal.
// Every connection of a keystore goes through here. Throws DatabaseException.
void ConnectKeystore(SQLiteDatabase& database);
