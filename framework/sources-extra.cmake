# Profile, search, report and metric calls of the state manager, feature flags, avatars,
# invitations and the links of the program's own scheme.
list(APPEND VORN_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinAvatarManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinFeaturesManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinGhostCodeManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Invitations.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Operations.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinURLParser.cpp
)
