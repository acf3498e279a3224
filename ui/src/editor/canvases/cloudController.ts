// The canvas list's view of the account controller; the type lives with the controller.
export * from '../../cloud/cloudControllerTypes';
