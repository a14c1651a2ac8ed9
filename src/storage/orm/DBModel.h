#pragma once
#include "storage/orm/DBModelPersistence.h"

// The persistence operations on records under the name the record layer knows them by
// (DBModel::saveToDB, DBModel::searchWithWhere, ...). What else the layer knows of a record
// has its own group: DBModelClass (column list and class hooks), DBModelObjectState (row id,
// table, inserting flag), DBModelValues (column values) and DBModelPacking (JSON packing).
using DBModel = DBModelPersistence;
