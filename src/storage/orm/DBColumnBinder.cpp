/*
 * Turns an object's properties into the parameters of a prepared statement. add() decides once per
 * column how its value may travel, and bind() applies those decisions to each object, falling back
 * to a boxed value where the direct route does not fit. The binder keeps plain pointers to the
 * properties, so they must outlive it.
 */
#include "storage/orm/DBColumnBinder.h"

#include "platform/foundation/Log.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBProperty.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLStatement.h"

#include <cmath>

using qx::Value;
using qx::runtime::PropertyInfo;

void DBColumnBinder::add(const DBProperty& property) {
    Column c;
    c.property = &property;
    c.inPlace = !property.isUserCalculate() && property.accessor && property.accessor->viewer;
    c.numericColumn = property.sqlColumnType == "integer" || property.sqlColumnType == "double";
    columns_.push_back(c);
}

bool DBColumnBinder::bind(SQLDatabase& db, SQLStatement& statement,
                          const qx::runtime::ClassInfo& cls, const qx::Object& object) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        const DBProperty& p = *column.property;
        // SQLite numbers parameters from 1, so the column at position 0 fills parameter 1.
        const int index = static_cast<int>(i) + 1;
        // -1 means "not bound yet". A view of another kind, or a number meant for a text column,
        // leaves it so and takes the boxed route below.
        int rc = -1;
        if (column.inPlace) {
            const PropertyInfo::View view = p.accessor->viewer(object);
            using Kind = PropertyInfo::View::Kind;
            if (view.kind == Kind::Text) {
                rc = statement.bindBorrowedText(index, *view.text);
            } else if (view.kind == Kind::Integer && column.numericColumn) {
                rc = statement.bindInt64(index, view.integer);
            } else if (view.kind == Kind::Real && column.numericColumn) {
                // SQLite would store NaN as NULL: it goes as the text "nan", which reads back.
                rc = std::isnan(view.real) ? statement.bindBorrowedText(index, "nan")
                                           : statement.bindDouble(index, view.real);
            }
        }
        if (rc == -1) {
            bool unstorable = false;
            Value v = DBHelper::modelValueWithProperty(p, object, &unstorable);
            if (unstorable) {
                // Borrowed text points into the object, so no binding may stay behind once the
                // save is given up.
                statement.clearBindings();
                return DBHelper::refuseUnstorable(cls, p);
            }
            rc = db.bindObject(v, index, statement.statement());
        }
        if (rc != 0) {
            qx::Log::format("DBHelper: unable to bind %s (%d)", p.sqlColumnName.c_str(), rc);
            statement.clearBindings();
            return false;
        }
    }
    return true;
}
