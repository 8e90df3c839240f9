juce_add_gui_app (KelvaneApp
    PRODUCT_NAME "${KELVANE_APPLICATION_NAME}"
    COMPANY_NAME "${KELVANE_COMPANY_NAME}"
    VERSION "${PROJECT_VERSION}")

target_sources (KelvaneApp PRIVATE app/Main.cpp)
target_link_libraries (KelvaneApp PRIVATE kelvane_app)

include (cmake/KelvaneWindows.cmake)
