# The object-relational mapping (DBHelper, DBModel..., DBProperty) and the key-value mapping
# (KV...), compiled into qx_storage.
file(GLOB QX_STORAGE_MAPPING_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/KV*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBHelper*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBModel*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBProperty*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBRecord*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBQuery*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBVacuum*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBWhere*.cpp)
target_sources(qx_storage PRIVATE ${QX_STORAGE_MAPPING_SOURCES})
